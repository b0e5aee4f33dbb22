#include "firmware/board/pins.hpp"

#include <bit>

#include "firmware/board/reg.hpp"

namespace board {

namespace {

constexpr unsigned PINS_PER_PORT = 16;
constexpr unsigned AFR_PINS_PER_REGISTER = 8;
// A pin's bits at bit 0: two in MODER, OSPEEDR and PUPDR, four in AFRL and AFRH.
constexpr uint32_t TWO_BITS = 0x3;
constexpr uint32_t FOUR_BITS = 0xF;

// Replaces the 2-bit field of pin p; the value is placed, not masked: it must fit.
void set_pin_field2(reg::Register<GpioTwoBitsPerPin> reg, unsigned p, uint32_t value)
{
    reg::modify(reg, reg::Value<GpioTwoBitsPerPin>{TWO_BITS << (2U * p)},
                reg::Value<GpioTwoBitsPerPin>{value << (2U * p)});
}

void set_alternate(uint32_t port, unsigned p, uint32_t alternate)
{
    const reg::Register<GpioAfr> afr{port + (p < AFR_PINS_PER_REGISTER ? GPIO_AFRL.offset : GPIO_AFRH.offset)};
    const unsigned shift = 4U * (p % AFR_PINS_PER_REGISTER);
    reg::modify(afr, reg::Value<GpioAfr>{FOUR_BITS << shift}, reg::Value<GpioAfr>{alternate << shift});
}

void configure_pin(uint32_t port, unsigned p, uint32_t pins, const PinInit& init)
{
    if (init.mode == PIN_MODE_OUTPUT || init.mode == PIN_MODE_ALTERNATE) {
        set_pin_field2(port + GPIO_OSPEEDR, p, init.speed);
        reg::modify(port + GPIO_OTYPER, reg::Value<GpioOtyper>{pins}, reg::Value<GpioOtyper>{init.output_type * pins});
    }
    set_pin_field2(port + GPIO_PUPDR, p, init.pull);
    if (init.mode == PIN_MODE_ALTERNATE) {
        set_alternate(port, p, init.alternate);
    }
    // The mode last: the pin takes its new role only once speed, driver and pull are in place.
    set_pin_field2(port + GPIO_MODER, p, init.mode);
}

}  // namespace

void pin_init_defaults(PinInit& init)
{
    init.pins = 0xFFFF;
    init.mode = PIN_MODE_ANALOG;
    init.speed = PIN_SPEED_LOW;
    init.output_type = PIN_PUSH_PULL;
    init.pull = PIN_PULL_NONE;
    init.alternate = 0;
}

uint32_t pin_init(uint32_t port, const PinInit& init)
{
    // A port has 16 pins; mask bits above them name no pin and are not walked.
    const uint32_t pins = init.pins & ((1U << PINS_PER_PORT) - 1U);
    if (pins == 0) {
        return 0;
    }
    for (auto p = static_cast<unsigned>(std::countr_zero(pins)); p < PINS_PER_PORT && (pins >> p) != 0; ++p) {
        if (((pins >> p) & 1U) != 0) {
            configure_pin(port, p, pins, init);
        }
    }
    return 0;
}

}  // namespace board
