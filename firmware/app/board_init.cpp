#include "firmware/app/board_init.hpp"

#include "firmware/board/analog.hpp"
#include "firmware/board/board_early_init.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/cycle_counter.hpp"
#include "firmware/board/rng.hpp"
#include "firmware/display/backlight.hpp"
#include "firmware/display/display.hpp"

namespace app {

// The display bring-up waits on the running timebase; the random-number generator and the
// converter need the clock tree.
void board_init()
{
    board::board_early_init();
    board::buttons_init();
    display::display_init();
    display::backlight_init();
    board::rng_init();
    board::analog_input_init();
    board::cycle_counter_init();
}

}  // namespace app
