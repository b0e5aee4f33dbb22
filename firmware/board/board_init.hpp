// Board initialisation: the whole board up, in its fixed order.
#pragma once

namespace board {

// Tick variables, SYSCFG and GPIO ports A-E, priority grouping, the display's control lines,
// the clock tree at 88 MHz and the 1 ms timebase.
void board_early_init();
// The early initialisation, then buttons, display, backlight, random numbers, analog input.
void board_init();

}  // namespace board
