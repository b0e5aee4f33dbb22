// Runs the unchanged ARM image on the emulated core against the virtual board, from reset, as
// the board would after power-on, and starts it again after every system reset.
//
// Time: every retired instruction is one cycle of the system clock. The core runs in slices that
// end at the next event on the board's clock (or after a cap), so each event happens at the
// instruction boundary where it falls due; a pending SysTick is taken there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "emu/image.hpp"
#include "vboard/board.hpp"
#include "vboard/clock.hpp"

namespace emu {

// The longest slice, in virtual time.
constexpr vboard::Picoseconds SLICE_CAP = 1 * vboard::PS_PER_MS;
// After a slice that touched a peripheral the core runs in short slices, so that the board sees
// polls at close to their true times; the length doubles back up while the bus stays quiet.
constexpr uint64_t BUS_SLICE_INSTRUCTIONS = 64;
// A handler runs one instruction per slice, so that its branch to EXC_RETURN ends a slice; a
// handler longer than this (one that never returns) runs in ordinary slices.
constexpr uint64_t HANDLER_STEPS = 256;

struct RunSummary {
    unsigned resets = 0;        // system resets the firmware requested (or a lockup forced)
    unsigned bus_faults = 0;    // peripheral accesses the board refused, each taken as a HardFault
    unsigned hard_faults = 0;   // every HardFault the core took, bus faults included
    unsigned lockups = 0;       // exceptions the core could not enter or return from
    uint64_t instructions = 0;  // retired since power-on
};

// Loads `image` into the board's RAM, then runs until an event on the board's clock throws
// host::StopRun. `say` gets one line per reset, bus fault and HardFault (panel violations and
// other reports reach it through the board's report listener). Throws ImageError, EmulatorError.
RunSummary run_image(vboard::Board& board, const Image& image, const std::function<void(const std::string&)>& say);

}  // namespace emu
