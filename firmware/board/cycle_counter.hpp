// The core's cycle counter (DWT CYCCNT): processor clock cycles, wrapping every 2^32.
#pragma once

#include <cstdint>

namespace board {

// TRCENA, the DWT unlocked, the counter on.
void cycle_counter_init();
[[nodiscard]] uint32_t cycle_count();

}  // namespace board
