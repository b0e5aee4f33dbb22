// A profile's second event: the cycles its code would take on the Cortex-M7, by LLVM's model of
// the core. Each distinct run of code the profile counted is priced once, when the profile is
// written, not while the core runs (block_cycles.hpp); a run's cycles are shared evenly by its
// instructions. A call's inclusive cycles are its inclusive instructions at the callee's cycles
// per instruction, callees included, over the whole run (the profile keeps instructions, not
// cycles, per call).
#pragma once

#include "emu/cycles/block_cycles.hpp"
#include "emu/image/code_map.hpp"
#include "emu/profile/profiler.hpp"

namespace emu {

// Fills `profile.cycles` and the calls' inclusive cycles. Throws BlockCyclesError.
void add_cycle_estimate(Profile& profile, const CodeMap& code, BlockCycles& model);

}  // namespace emu
