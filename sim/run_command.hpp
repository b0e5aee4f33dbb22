// `mandelsim run`: power the virtual board on and run the firmware from reset under a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace sim {

struct RunOptions {
    bool native = false;
    std::string image;   // FILE.elf for the emulated way
    std::string script;  // empty: the built-in demo
    std::vector<uint32_t> rng;
    std::optional<uint64_t> seed;
    bool headless = false;
    std::string out = "out";
    unsigned scale = 2;
};

// The demo that runs when no script is given.
extern const char* const DEMO_SCRIPT;

// Adds the `run` subcommand; `result` receives its exit status when it runs.
void add_run_command(CLI::App& app, int& result);

int run_command(const RunOptions& options);

}  // namespace sim
