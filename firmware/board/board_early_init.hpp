// The board's first set-up, before anything else runs on it.
#pragma once

namespace board {

// Tick variables, SYSCFG and GPIO ports A-E, priority grouping, the display's control lines,
// the clock tree at 88 MHz and the 1 ms timebase.
void board_early_init();

}  // namespace board
