// The system clock frequency as the clock set-up last left it.
#pragma once

#include <cstdint>

namespace board {

// The core clock in Hz: 64 MHz from start-up, then what the clock tree set.
extern uint32_t core_clock_hz;

}  // namespace board
