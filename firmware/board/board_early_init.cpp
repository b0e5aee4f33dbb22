/*
 * Takes the board from reset to a running clock tree and timebase, with the display's control
 * lines at defined levels. The order in board_early_init matters: the port clocks come on before
 * any pin is touched, and the timebase starts only after the clock tree is set.
 */
#include "firmware/board/board_early_init.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/scb.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/board/wiring.hpp"

namespace board {

namespace {

// All four implemented priority bits are pre-emption priority.
constexpr uint32_t PRIGROUP_ALL_PREEMPTION = 3;
// AIRCR bits kept as read: 15:11 and 7:0.
constexpr reg::Value<scb::Aircr> AIRCR_KEPT{0x0000F8FF};


void system_clocks_on()
{
    rcc::enable(rcc::SYSCFG);
    rcc::enable(rcc::GPIOA_TO_GPIOE);
}

void priority_grouping_init()
{
    // The core ignores a write to AIRCR without the key in its upper half, and that half does not
    // read back as the key. So the key is put in afresh, and the kept bits leave out both it and
    // the old PRIGROUP (bits 10:8).
    const reg::Value<scb::Aircr> aircr = reg::read32(scb::AIRCR);
    reg::write32(scb::AIRCR, scb::AIRCR_VECTKEY(scb::VECTKEY_WRITE) | scb::AIRCR_PRIGROUP(PRIGROUP_ALL_PREEMPTION) |
                                 (aircr & AIRCR_KEPT));
}

void output_pin_init(wiring::Pin pin, PinInit& init)
{
    init.pins = wiring::mask_of(pin);
    init.mode = PIN_MODE_OUTPUT;
    init.alternate = 0;
    (void)pin_init(port_of(pin), init);
}

void drive(wiring::Pin pin, bool high)
{
    // BSRR acts only on pins whose bit is written as 1, so the port's other outputs keep their
    // levels without a read first.
    reg::write32(port_of(pin) + GPIO_BSRR, high ? bsrr_set(pin.number) : bsrr_reset(pin.number));
}

// Each latch is set before its pin becomes an output, so the line never shows another level.
void display_control_lines_init()
{
    PinInit lines{};
    pin_init_defaults(lines);
    drive(wiring::CONTROL_2, false);
    output_pin_init(wiring::CONTROL_2, lines);
    drive(wiring::CONTROL_3, true);
    output_pin_init(wiring::CONTROL_3, lines);

    PinInit other{};
    pin_init_defaults(other);
    drive(wiring::CONTROL_1, true);
    output_pin_init(wiring::CONTROL_1, other);
    other.pins = wiring::mask_of(wiring::DIGITAL_INPUT_1);
    other.mode = PIN_MODE_INPUT;
    other.alternate = 0;
    (void)pin_init(port_of(wiring::DIGITAL_INPUT_1), other);
    // CONTROL_1 has been high since before it became an output and falls only here, once the other
    // lines are set.
    drive(wiring::CONTROL_1, false);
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
