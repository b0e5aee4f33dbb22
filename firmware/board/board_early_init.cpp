#include "firmware/board/board_init.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/scb.hpp"
#include "firmware/board/timebase.hpp"

namespace board {

namespace {

// All four implemented priority bits are pre-emption priority.
constexpr uint32_t PRIGROUP_ALL_PREEMPTION = 3;
// AIRCR bits kept as read: 15:11 and 7:0.
constexpr reg::Value<scb::Aircr> AIRCR_KEPT{0x0000F8FF};

// Display control lines and the input PA2.
constexpr unsigned PD4 = 4;
constexpr unsigned PD1 = 1;
constexpr unsigned PE8 = 8;
constexpr uint32_t PA2 = reg::bit_mask(2);

void system_clocks_on()
{
    rcc::enable(rcc::SYSCFG);
    rcc::enable(rcc::GPIOA_TO_GPIOE);
}

void priority_grouping_init()
{
    const reg::Value<scb::Aircr> aircr = reg::read32(scb::AIRCR);
    reg::write32(scb::AIRCR, scb::AIRCR_VECTKEY(scb::VECTKEY_WRITE) | scb::AIRCR_PRIGROUP(PRIGROUP_ALL_PREEMPTION) |
                                 (aircr & AIRCR_KEPT));
}

void output_pin_init(uint32_t port, unsigned pin, PinInit& init)
{
    init.pins = reg::bit_mask(pin);
    init.mode = PIN_MODE_OUTPUT;
    init.alternate = 0;
    (void)pin_init(port, init);
}

// Each latch is set before its pin becomes an output, so the line never shows another level.
void display_control_lines_init()
{
    PinInit lines{};
    pin_init_defaults(lines);
    reg::write32(GPIOD + GPIO_BSRR, bsrr_reset(PD4));
    output_pin_init(GPIOD, PD4, lines);
    reg::write32(GPIOD + GPIO_BSRR, bsrr_set(PD1));
    output_pin_init(GPIOD, PD1, lines);

    PinInit other{};
    pin_init_defaults(other);
    reg::write32(GPIOE + GPIO_BSRR, bsrr_set(PE8));
    output_pin_init(GPIOE, PE8, other);
    other.pins = PA2;
    other.mode = PIN_MODE_INPUT;
    other.alternate = 0;
    (void)pin_init(GPIOA, other);
    reg::write32(GPIOE + GPIO_BSRR, bsrr_reset(PE8));
}

}  // namespace

void board_early_init()
{
    tick_ms = 0;
    tick_running = 0;
    system_clocks_on();
    priority_grouping_init();
    display_control_lines_init();
    clock_tree_init();
    timebase_start();
}

}  // namespace board
