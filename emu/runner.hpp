// Runs the unchanged ARM image on the emulated core against the virtual board, from reset, as
// the board would after power-on, and starts it again after every system reset.
//
// Time: every retired instruction is one cycle of the system clock. The core runs in slices that
// end at the next event on the board's clock (or after a cap), so each event happens at the
// instruction boundary where it falls due; a pending exception is taken there as the board's
// arbiter decides. A bus access inside
// a slice sees the board at the time of exactly the instructions retired before it, and one
// that changes the board's plans (an event due sooner, an exception, a reset, a new clock) ends
// its slice after its instruction. How the run is sliced, or who looks at the board between
// slices, never changes the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "emu/debug/debug_port.hpp"
#include "emu/image/image.hpp"
#include "emu/profile/profiler.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/clock.hpp"

namespace emu {

// The longest slice, in virtual time, when no event on the board's clock comes sooner.
constexpr vboard::Picoseconds SLICE_CAP = 1 * vboard::PS_PER_MS;

struct RunOptions {
    // Slices never change what happens, only how the work is cut: any cap gives the same run.
    vboard::Picoseconds slice_cap = SLICE_CAP;
    // Count the passes of a loop that provably changes nothing until the next board event,
    // instead of running them; the instructions and the time come out the same.
    bool skip_idle = true;
    // Sees every slice, and may keep the core halted between them.
    DebugPort* debugger = nullptr;
    // Collects the run's profile; only a run that is profiled pays for it.
    Profiler* profiler = nullptr;
};

struct RunSummary {
    unsigned resets = 0;        // system resets the firmware requested (or a lockup forced)
    unsigned bus_faults = 0;    // peripheral accesses the board refused, each taken as a HardFault
    unsigned hard_faults = 0;   // every HardFault the core took, bus faults included
    unsigned lockups = 0;       // exceptions the core could not enter or return from
    unsigned stalls = 0;        // loops that could never end, each of which ended the run
    unsigned clock_stops = 0;   // the system clock switched off under the core, which ends the run
    uint64_t instructions = 0;  // retired since power-on
    uint64_t skipped = 0;       // of them, counted in idle passes instead of run
};

// Loads `image` into the board's RAM, then runs until an event on the board's clock throws
// vboard::StopRun. `say` gets one line per reset, bus fault and HardFault (panel violations and
// other reports reach it through the board's report listener). Throws ImageError, EmulatorError.
RunSummary run_image(vboard::Board& board, const Image& image, const std::function<void(const std::string&)>& say,
                     const RunOptions& options = {});

}  // namespace emu
