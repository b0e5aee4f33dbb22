// Runs one script on a fresh board both ways, the native build and the emulated image, and keeps
// what the board showed at the script's looks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/runner.hpp"
#include "sim/script/script.hpp"
#include "vboard/bus/trace.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/peripherals/dac.hpp"

namespace two_ways {

enum class Way { native, emulated };

struct Look {
    std::vector<uint32_t> seen;  // what a person sees on the panel
    std::vector<uint8_t> frame;  // the frame buffer scanned out, as `dump` writes it
    vboard::Backlight backlight;
};

struct RunRecord {
    std::vector<Look> looks;
    std::vector<std::string> lines;  // every line the run said, reports included
    unsigned reports = 0;            // panel violations and other board reports
    unsigned resets = 0;
    unsigned bus_faults = 0;
    unsigned hard_faults = 0;
    bool finished = false;
    uint64_t instructions = 0;  // emulated: retired, and of them counted in idle passes
    uint64_t skipped = 0;
    std::vector<vboard::Access> trace;  // when asked for
};

// How the emulated way runs, and whether the board keeps its access trace.
struct Emulation {
    emu::RunOptions options;
    bool trace = false;
};

// The script, command by command.
sim::Command wait(uint64_t ms);
sim::Command tap(vboard::Button button);
sim::Command idle(uint64_t ms);
sim::Command look();

RunRecord run(Way way, const std::vector<sim::Command>& script, const std::vector<uint32_t>& random_words = {},
              const Emulation& emulation = {});

// The image the firmware preset builds.
constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
bool image_built();

}  // namespace two_ways
