#include "firmware/board/board_init.hpp"

#include "firmware/board/analog.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/cycle_counter.hpp"
#include "firmware/board/rng.hpp"
#include "firmware/display/backlight.hpp"
#include "firmware/display/display.hpp"

namespace board {

// The display bring-up waits on the running timebase; the random-number generator and the
// converter need the clock tree.
void board_init()
{
    board_early_init();
    buttons_init();
    display::display_init();
    display::backlight_init();
    rng_init();
    analog_input_init();
    cycle_counter_init();
}

}  // namespace board
