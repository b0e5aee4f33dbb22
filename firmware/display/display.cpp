#include "firmware/display/display.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/board/wiring.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/display/lcd.hpp"
#include "firmware/display/panel.hpp"
#include "firmware/gfx/layer.hpp"

namespace display {

namespace {

using board::wiring::CONTROL_1;
using board::wiring::CONTROL_2;
using board::wiring::CONTROL_3;

constexpr uint32_t CONTROL_LINE_SETTLE_MS = 2;
// The panel needs its pixel clock running this long before it takes commands.
constexpr uint32_t PIXEL_CLOCK_BEFORE_COMMANDS_MS = 20;

constexpr uint32_t FIRST_LAYER = 1;
constexpr uint16_t SCREEN_WIDTH = LCD_ACTIVE_WIDTH;
constexpr uint16_t SCREEN_HEIGHT = LCD_ACTIVE_HEIGHT;

bool latch_high(board::wiring::Pin pin)
{
    return ((reg::read32(board::port_of(pin) + board::GPIO_ODR).bits >> pin.number) & 1U) != 0;
}

void drive(board::wiring::Pin pin, bool high)
{
    reg::write32(board::port_of(pin) + board::GPIO_BSRR,
                 high ? board::bsrr_set(pin.number) : board::bsrr_reset(pin.number));
}

void drive_and_settle(board::wiring::Pin pin, bool high)
{
    drive(pin, high);
    board::delay_ms(CONTROL_LINE_SETTLE_MS);
}

// The first line pulsed, then the second high, then the third low; a line already where it
// belongs is left alone.
void control_lines_sequence()
{
    if (!latch_high(CONTROL_2)) {
        if (!latch_high(CONTROL_1)) {
            drive_and_settle(CONTROL_1, true);
            drive_and_settle(CONTROL_1, false);
        }
        drive_and_settle(CONTROL_2, true);
    }
    if (latch_high(CONTROL_3)) {
        drive_and_settle(CONTROL_3, false);
    }
}

}  // namespace

void display_init()
{
    layers_reset();
    control_lines_sequence();
    panel_link_init();
    lcd_controller_init();
    board::delay_ms(PIXEL_CLOCK_BEFORE_COMMANDS_MS);
    panel_configure();
    gfx::layer_select(FIRST_LAYER);
    layer_set_window(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace display
