// The combinations of `mandelsim run`'s options that are refused, each in one row: which option
// cannot go with (or without) which, and the line that says so. The rows without a line of
// their own are refused by the option parser, in its words; the others by the run, before
// anything is read or made.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/run/run_options.hpp"

namespace CLI {
class App;
}

namespace sim {

enum class Rule : uint8_t {
    excludes,  // the option cannot be given with any of the others
    needs,     // the option needs one of the others
};

struct Refusal {
    std::string_view option;
    Rule rule;
    std::array<std::string_view, 2> others;  // an empty one is no option
    std::string_view line;                   // empty: the parser says it
};

inline constexpr std::array REFUSALS = {
    Refusal{"--native", Rule::excludes, {"--image"}, {}},
    Refusal{"--native", Rule::excludes, {"--run-idle"}, {}},
    Refusal{"--stlink", Rule::excludes, {"--gdb"}, {}},
    Refusal{"--vcd-pixels", Rule::needs, {"--vcd"}, {}},
    Refusal{"--vcd-limit", Rule::needs, {"--vcd"}, {}},
    Refusal{"--gdb", Rule::excludes, {"--native"}, "--gdb debugs the emulated image; it cannot be used with --native"},
    Refusal{"--stlink",
            Rule::excludes,
            {"--native"},
            "--stlink debugs the emulated image; it cannot be used with --native"},
    Refusal{"--profile",
            Rule::excludes,
            {"--native"},
            "--profile profiles the emulated image; it cannot be used with --native"},
    Refusal{"--profile",
            Rule::excludes,
            {"--blank"},
            "--profile needs the image's symbols; it cannot be used with --blank"},
    Refusal{"--blank",
            Rule::needs,
            {"--gdb", "--stlink"},
            "--blank leaves RAM for a debugger to load: it needs --gdb or --stlink"},
    Refusal{"--record", Rule::excludes, {"--headless"}, "--record: a headless run has no window to record"},
    Refusal{"--flash",
            Rule::excludes,
            {"--native"},
            "--flash is the emulated board's flash; it cannot be used with --native"},
    Refusal{"--device-id",
            Rule::excludes,
            {"--native"},
            "--device-id is the emulated board's; it cannot be used with --native"},
};

// Whether `option` (one of the rows' names) is given in `options`.
[[nodiscard]] bool given(const RunOptions& options, std::string_view option);

// "" or the line of the first row of the run's own that `options` break.
[[nodiscard]] std::string refusal_of(const RunOptions& options);

// Hands the parser its rows; `run` must already have every option the rows name.
void install_parser_refusals(CLI::App& run);

}  // namespace sim
