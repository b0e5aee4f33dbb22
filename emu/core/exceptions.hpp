// Exception entry and return of the Cortex-M7, done by the harness: the emulator leaves both to us.
#pragma once

#include <cstdint>

#include "emu/core/arm.hpp"
#include "emu/core/core.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

constexpr unsigned EXCEPTION_HARDFAULT = 3;

[[nodiscard]] constexpr bool is_exc_return(uint32_t pc) { return pc >= EXC_RETURN_FIRST; }

// Pushes the exception frame on the current stack (with the FP part when the core has an FP
// context), sets LR to EXC_RETURN and PC to the handler from the vector table at `vector_table`.
// `from_handler`: the exception preempts a handler (the return goes back to handler mode).
// False when the frame or the vector lies outside RAM: the core locks up.
bool exception_enter(Core& core, vboard::Board& board, unsigned number, uint32_t vector_table, bool from_handler);

// Pops the frame that `exception_enter` pushed, as the branch to EXC_RETURN (`pc`) asks.
// False when the frame lies outside RAM.
bool exception_return(Core& core, vboard::Board& board, uint32_t pc);

}  // namespace emu
