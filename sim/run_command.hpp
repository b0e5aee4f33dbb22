// `mandelsim run`: power the virtual board on and run the firmware from reset under a script.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/window.hpp"

namespace CLI {
class App;
}

namespace sim {

struct RunOptions {
    bool native = false;
    std::string image;   // FILE.elf for the emulated way
    std::string script;  // empty: the built-in demo
    std::string rng;     // W1,W2,...: the generator's first words
    std::string seed;    // the seed it goes on from
    bool headless = false;
    std::string out = "out";
    std::string record;    // FILE inside `out`: the window's session as a script
    WindowOptions window;  // --scale, and what tests allow beyond the command line
};

// The demo that runs when no script is given.
extern const char* const DEMO_SCRIPT;

CLI::App* add_run_command(CLI::App& app, RunOptions& options);

// Runs the script (or the demo); every event of the run is a line on `out`, every problem a line
// on `err`. 0 only when the script ran to its end with no bus fault and no panel violation.
// Unless headless, and when there is a display, the run is in a window: a script still runs, but
// there is no demo, and the run ends when the window is closed; `record` then gets what was
// pressed in it.
int run_command(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sim
