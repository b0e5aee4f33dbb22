// The whole board up, in its fixed order: the composition of the board's, the display's and the
// converters' set-up, which sits above all of them.
#pragma once

namespace app {

// The early initialisation, then buttons, display, backlight, random numbers, analog input.
void board_init();

}  // namespace app
