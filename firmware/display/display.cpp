#include "firmware/display/display.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/display/lcd.hpp"
#include "firmware/display/panel.hpp"
#include "firmware/gfx/layer.hpp"

namespace display {

namespace {

// The display's control lines: PE8, PD4, PD1.
constexpr uint32_t PE8_PORT = board::GPIOE;
constexpr unsigned PE8_PIN = 8;
constexpr uint32_t PD4_PORT = board::GPIOD;
constexpr unsigned PD4_PIN = 4;
constexpr uint32_t PD1_PORT = board::GPIOD;
constexpr unsigned PD1_PIN = 1;

constexpr uint32_t CONTROL_LINE_SETTLE_MS = 2;
// The panel needs its pixel clock running this long before it takes commands.
constexpr uint32_t PIXEL_CLOCK_BEFORE_COMMANDS_MS = 20;

constexpr uint32_t FIRST_LAYER = 1;
constexpr uint16_t SCREEN_WIDTH = 320;
constexpr uint16_t SCREEN_HEIGHT = 240;

bool latch_high(uint32_t port, unsigned pin) { return ((reg::read32(port + board::GPIO_ODR).bits >> pin) & 1U) != 0; }

void drive(uint32_t port, unsigned pin, bool high)
{
    reg::write32(port + board::GPIO_BSRR, high ? board::bsrr_set(pin) : board::bsrr_reset(pin));
}

void drive_and_settle(uint32_t port, unsigned pin, bool high)
{
    drive(port, pin, high);
    board::delay_ms(CONTROL_LINE_SETTLE_MS);
}

// PE8 pulsed, then PD4 high, then PD1 low; a line already where it belongs is left alone.
void control_lines_sequence()
{
    if (!latch_high(PD4_PORT, PD4_PIN)) {
        if (!latch_high(PE8_PORT, PE8_PIN)) {
            drive_and_settle(PE8_PORT, PE8_PIN, true);
            drive_and_settle(PE8_PORT, PE8_PIN, false);
        }
        drive_and_settle(PD4_PORT, PD4_PIN, true);
    }
    if (latch_high(PD1_PORT, PD1_PIN)) {
        drive_and_settle(PD1_PORT, PD1_PIN, false);
    }
}

}  // namespace

void display_init()
{
    gfx::layers_reset();
    control_lines_sequence();
    panel_link_init();
    lcd_controller_init();
    board::delay_ms(PIXEL_CLOCK_BEFORE_COMMANDS_MS);
    panel_configure();
    gfx::layer_select(FIRST_LAYER);
    gfx::layer_set_window(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace display
