// What `mandelsim run` is asked to do, as its command line says it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "emu/debug/debug_server.hpp"
#include "sim/window/window.hpp"
#include "vboard/bus/board.hpp"

namespace sim {

struct RunOptions {
    bool native = false;
    std::string image;      // FILE.elf for the emulated way
    bool run_idle = false;  // emulated: run idle loops instead of counting their passes
    std::string script;     // empty: the built-in demo
    std::string rng;        // W1,W2,...: the generator's first words
    std::string seed;       // the seed it goes on from
    bool headless = false;
    std::string out = "out";
    std::string record;                 // FILE, a relative one inside `out`: the window's session as a script
    std::string program = "mandelsim";  // how the replay command a recording prints names this program
    unsigned png_scale = 1;             // shots (the script's and F12's) this many times larger
    WindowOptions window;               // --scale, and what tests allow beyond the command line
    std::string vcd;                    // FILE: the board's wires as a value change dump
    bool vcd_pixels = false;            // the pixel clock and data lines in it too
    unsigned vcd_limit_mb = 0;          // --vcd-limit MB: where the dump stops; 0: not given, the default
    std::string profile;                // FILE: the emulated image's profile in callgrind's format
    int gdb_port = -1;                  // --gdb PORT (0: any free port); -1: no debugger
    int stlink_port = -1;               // --stlink PORT (0: any free port); -1: no probe
    bool blank = false;                 // RAM left empty for the debugger to load the image
    // How long a debugger may send nothing, or read nothing, before it counts as gone (tests
    // shorten it).
    std::chrono::milliseconds debugger_silence = emu::SILENCE_BOUND;
    std::string flash;   // FILE: the board's flash and option bytes, kept across runs
    int device_id = -1;  // --device-id: what DBGMCU IDCODE answers; -1: the line's 0x480
    // Called once the board is powered on, before the firmware starts (tests schedule their own
    // events on its clock here).
    std::function<void(vboard::Board&)> on_power_on;
    // Tests: the script begins only once this says true (the board runs on meanwhile).
    std::function<bool()> script_starts_when;
};

}  // namespace sim
