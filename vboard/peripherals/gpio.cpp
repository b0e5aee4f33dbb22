#include "vboard/peripherals/gpio.hpp"

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

struct PortResetValues {
    uint32_t moder;
    uint32_t ospeedr;
    uint32_t pupdr;
};

// Port A and B come out of reset with their debug pins configured; the others all analog.
PortResetValues reset_values(char letter)
{
    switch (letter) {
    case 'A':
        return {0xABFFFFFF, 0x0C000000, 0x64000000};
    case 'B':
        return {0xFFFFFEBF, 0x000000C0, 0x00000100};
    default:
        return {0xFFFFFFFF, 0x00000000, 0x00000000};
    }
}

constexpr uint32_t LOW_HALF = 0x0000FFFF;

uint32_t two_bits(uint32_t word, unsigned pin) { return (word >> (2U * pin)) & 3U; }

}  // namespace

GpioPort::GpioPort(char letter, Placement at)
    : Peripheral(std::string("GPIO") + letter, at), letter_(letter)
{
    const PortResetValues r = reset_values(letter);
    auto outputs_follow = [this](uint32_t, uint32_t, uint32_t) { outputs_may_have_changed(); };
    define("MODER", GPIO_MODER, r.moder).on_write = outputs_follow;
    define("OTYPER", GPIO_OTYPER, 0, LOW_HALF).on_write = outputs_follow;
    define("OSPEEDR", GPIO_OSPEEDR, r.ospeedr);
    define("PUPDR", GPIO_PUPDR, r.pupdr).on_write = outputs_follow;
    Register& idr = define_read_only("IDR", GPIO_IDR, 0);
    idr.on_read = [this](uint32_t) {
        tell_floating_reads();
        return input_data();
    };
    // The pins change only when a button is pressed or let go, which an event on the clock does.
    idr.steady_until = [](Picoseconds) { return STEADY_FOREVER; };
    idr.follows_off_chip = true;
    define("ODR", GPIO_ODR, 0, LOW_HALF).on_write = outputs_follow;
    // BSRR is write-only and reads 0: the low half sets latches, the high half clears them;
    // where both name a pin, setting wins.
    define("BSRR", GPIO_BSRR, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        const uint32_t set = written & LOW_HALF;
        const uint32_t clear = written >> 16U;
        poke(GPIO_ODR, ((peek(GPIO_ODR) & ~clear) | set) & LOW_HALF);
        poke(GPIO_BSRR, 0);
        outputs_may_have_changed();
    };
    define("LCKR", GPIO_LCKR, 0, 0x0001FFFF);
    define("AFRL", GPIO_AFRL, 0);
    define("AFRH", GPIO_AFRH, 0);
}

uint32_t GpioPort::alternate(unsigned pin) const
{
    const uint32_t afr = peek(pin < 8 ? GPIO_AFRL : GPIO_AFRH);
    return (afr >> (4U * (pin % 8U))) & 0xFU;
}

GpioPort::Drivers GpioPort::drivers() const
{
    return Drivers{peek(GPIO_MODER), peek(GPIO_OTYPER), peek(GPIO_PUPDR), peek(GPIO_ODR)};
}

// Nothing on the chip drives the line: what is outside does, else the pull resistor.
PinLevel GpioPort::undriven_line(const Drivers& d, unsigned pin) const
{
    if (external_[pin] != ExternalDrive::none) {
        return external_[pin] == ExternalDrive::high ? PinLevel::high : PinLevel::low;
    }
    if (two_bits(d.moder, pin) == GPIO_MODE_ANALOG) {
        return PinLevel::floating;  // the pull resistors are cut off in analog mode
    }
    switch (two_bits(d.pupdr, pin)) {
    case GPIO_PULL_UP:
        return PinLevel::high;
    case GPIO_PULL_DOWN:
        return PinLevel::low;
    default:
        return PinLevel::floating;
    }
}

PinLevel GpioPort::line(const Drivers& d, unsigned pin, bool signal_high) const
{
    const uint32_t m = two_bits(d.moder, pin);
    if (m == GPIO_MODE_OUTPUT || m == GPIO_MODE_ALTERNATE) {
        if (!signal_high) {
            return PinLevel::low;
        }
        if (((d.otyper >> pin) & 1U) == 0) {
            return PinLevel::high;  // push-pull
        }
    }
    return undriven_line(d, pin);
}

PinLevel GpioPort::line(unsigned pin, bool signal_high) const { return line(drivers(), pin, signal_high); }

PinLevel GpioPort::line(unsigned pin) const
{
    const Drivers d = drivers();
    return line(d, pin, ((d.odr >> pin) & 1U) != 0);
}

bool GpioPort::level(const Drivers& d, unsigned pin) const
{
    switch (two_bits(d.moder, pin)) {
    case GPIO_MODE_ANALOG:
        return false;  // the input buffer is off in analog mode
    case GPIO_MODE_ALTERNATE:
        // what is outside or pulled: the peripheral's own signal is not followed here
        return undriven_line(d, pin) == PinLevel::high;
    default:
        return line(d, pin, ((d.odr >> pin) & 1U) != 0) == PinLevel::high;
    }
}

bool GpioPort::level(unsigned pin) const { return level(drivers(), pin); }

uint32_t GpioPort::input_data() const
{
    const Drivers d = drivers();
    uint32_t idr = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        idr |= static_cast<uint32_t>(level(d, pin)) << pin;
    }
    return idr;
}

void GpioPort::drive(unsigned pin, ExternalDrive level_)
{
    external_.at(pin) = level_;
    outputs_may_have_changed();
}

void GpioPort::outputs_may_have_changed()
{
    const Drivers d = drivers();
    for (unsigned pin = 0; pin < 16; ++pin) {
        const bool output = two_bits(d.moder, pin) == GPIO_MODE_OUTPUT;
        const PinLevel now = line(d, pin, ((d.odr >> pin) & 1U) != 0);
        const bool was_output = ((output_mask_ >> pin) & 1U) != 0;
        if (output == was_output && now == output_lines_[pin]) {
            continue;
        }
        output_mask_ = (output_mask_ & ~(1U << pin)) | (static_cast<uint32_t>(output) << pin);
        output_lines_[pin] = now;
        for (const auto& listener : listeners_) {
            listener(pin, output, now);
        }
    }
}

void GpioPort::on_reset() { outputs_may_have_changed(); }

// An input with no pull and nothing outside driving it: the chip reads noise there. A button
// drives its line only while held.
uint32_t GpioPort::floating_inputs() const
{
    const Drivers d = drivers();
    uint32_t pins = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        if (two_bits(d.moder, pin) == GPIO_MODE_INPUT && undriven_line(d, pin) == PinLevel::floating) {
            pins |= 1U << pin;
        }
    }
    return pins;
}

void GpioPort::tell_floating_reads()
{
    const uint32_t floating = floating_inputs() & wired_;
    if (floating == 0 || !report_) {
        return;
    }
    for (unsigned pin = 0; pin < 16; ++pin) {
        if (((floating >> pin) & 1U) != 0) {
            const std::string name = std::string("P") + letter_ + std::to_string(pin);
            report_(name + " floating read", name + " read while floating");
        }
    }
}

GpioPort* gpio_port(Board& board, char letter)
{
    return board.find<GpioPort>([letter](const GpioPort& port) { return port.letter() == letter; });
}

GpioPort* gpio_port(Board& board, uint32_t base) { return dynamic_cast<GpioPort*>(board.model_at(base)); }

}  // namespace vboard
