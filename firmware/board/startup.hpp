// From reset to the main routine, and back to reset.
#pragma once

#include <cstdint>

namespace board {

// Entered from reset with the stack pointer from the vector table.
[[noreturn]] void reset_handler();
// The core and the clock controller to their start-up state: HSI, no interrupt enabled.
void system_init();
// The floating-point unit on, RAM initialised, then the main routine.
[[noreturn]] void runtime_start();
[[noreturn]] void system_reset();
[[noreturn]] void hardfault_handler();
[[noreturn]] void default_handler();

}  // namespace board
