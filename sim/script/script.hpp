// mandelsim scripts: one command per line, `#` starts a comment, times in virtual milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/off_chip/buttons.hpp"

namespace sim {

// `probe` is not part of the script language: programs that drive a run (tests) add it to look
// at the board at that moment.
enum class Op : uint8_t { wait, press, release, tap, idle, shot, dump, probe };

struct Command {
    Op op;
    unsigned line;                        // where it stands in the script, from 1
    uint64_t ms = 0;                      // wait, tap (hold), idle (quiet time)
    std::vector<vboard::Button> buttons;  // press, release, tap (one)
    std::filesystem::path file;           // shot, dump: inside the output folder
    std::function<void()> probe;          // probe
};

constexpr uint64_t TAP_DEFAULT_MS = 50;
constexpr uint64_t IDLE_DEFAULT_MS = 100;
// `idle` gives up after this long without a still picture; a quiet time longer than it can never
// be met.
constexpr uint64_t IDLE_LIMIT_MS = 120'000;

struct Script {
    std::vector<Command> commands;
};

// A parsed script, or the first problem as "line N: what is wrong".
struct ParseResult {
    std::optional<Script> script;
    std::string error;
};

// `out` is the folder that shot and dump write into; a file name must stay inside it (a relative
// path without `..`) and its folder must exist and be writable.
ParseResult parse_script(const std::string& text, const std::filesystem::path& out);

}  // namespace sim
