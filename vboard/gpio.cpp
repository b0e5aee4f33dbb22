/*
 * Models one GPIO port: registers set up per port letter, pin levels worked out on demand, and
 * listeners told when the chip's own drive changes. Writes to MODER, ODR and BSRR, and a reset,
 * all end in outputs_may_have_changed, which compares the driven pins and levels with those last
 * told. Reading IDR goes the other way, through level for each pin, so a change made by drive
 * shows at the next read without any notice.
 */
#include "vboard/gpio.hpp"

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
        // MODER has two bits per pin: the top byte 0xAB puts pins 15 to 13 in alternate mode and
        // leaves pin 12 analog.
        return {0xABFFFFFF, 0x0C000000, 0x64000000};
    case 'B':
        return {0xFFFFFEBF, 0x000000C0, 0x00000100};
    default:
        return {0xFFFFFFFF, 0x00000000, 0x00000000};
    }
}

constexpr uint32_t LOW_HALF = 0x0000FFFF;

}  // namespace

GpioPort::GpioPort(char letter, uint32_t base)
    : Peripheral(std::string("GPIO") + letter, base, GPIO_BLOCK_SIZE), letter_(letter)
{
    const PortResetValues r = reset_values(letter);
    auto outputs_follow = [this](uint32_t, uint32_t, uint32_t) { outputs_may_have_changed(); };
    define("MODER", GPIO_MODER, r.moder).on_write = outputs_follow;
    define("OTYPER", GPIO_OTYPER, 0, LOW_HALF);
    define("OSPEEDR", GPIO_OSPEEDR, r.ospeedr);
    define("PUPDR", GPIO_PUPDR, r.pupdr);
    define_read_only("IDR", GPIO_IDR, 0).on_read = [this](uint32_t) { return input_data(); };
    define("ODR", GPIO_ODR, 0, LOW_HALF).on_write = outputs_follow;
    // BSRR is write-only and reads 0: the low half sets latches, the high half clears them;
    // where both name a pin, setting wins.
    define("BSRR", GPIO_BSRR, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        const uint32_t set = written & LOW_HALF;
        const uint32_t clear = written >> 16U;
        // Clearing first and setting second lets set win: 0x00010001 leaves pin 0 high. poke runs
        // no write handler, hence the direct call below.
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

bool GpioPort::level(unsigned pin) const
{
    switch (mode(pin)) {
    case GPIO_MODE_OUTPUT:
        return ((peek(GPIO_ODR) >> pin) & 1U) != 0;
    case GPIO_MODE_ANALOG:
        return false;  // the input buffer is off in analog mode
    default:
        break;
    }
    // Input and alternate modes both get here; an outside drive overrides the pull.
    if (external_[pin] != ExternalDrive::none) {
        return external_[pin] == ExternalDrive::high;
    }
    return pull(pin) == GPIO_PULL_UP;
}

uint32_t GpioPort::input_data() const
{
    uint32_t idr = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        idr |= static_cast<uint32_t>(level(pin)) << pin;
    }
    return idr;
}

void GpioPort::drive(unsigned pin, ExternalDrive level_) { external_.at(pin) = level_; }

void GpioPort::outputs_may_have_changed()
{
    uint32_t mask = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
        mask |= static_cast<uint32_t>(driven(pin)) << pin;
    }
    // Levels of pins not driven are masked to 0, so an ODR change on an input pin tells nobody.
    const uint32_t levels = peek(GPIO_ODR) & mask;
    const uint32_t changed = (mask ^ driven_mask_) | (levels ^ driven_levels_);
    // Stored before the calls, so a listener that writes to the port is compared with the new
    // state.
    driven_mask_ = mask;
    driven_levels_ = levels;
    for (unsigned pin = 0; pin < 16; ++pin) {
        if ((changed >> pin) & 1U) {
            for (const auto& listener : listeners_) {
                listener(pin, (mask >> pin) & 1U, (levels >> pin) & 1U);
            }
        }
    }
}

// Outside drives in external_ are kept across a reset.
void GpioPort::on_reset() { outputs_may_have_changed(); }

}  // namespace vboard
