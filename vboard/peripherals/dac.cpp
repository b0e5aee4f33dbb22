/*
 * Moves each channel's data to its output register: at once while the channel's trigger is
 * disabled, otherwise when software triggers it. The write handlers do the copying and then call
 * the listeners without arguments, so a listener has to read the new state through the public
 * getters. The backlight is worked out on demand from three channels on two converters.
 */
#include "vboard/peripherals/dac.hpp"

#include <algorithm>

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

constexpr uint32_t CHANNEL_CR_BITS = 0x00007FFF;
constexpr uint32_t CHANNEL_MCR_BITS = 0x00004307;
constexpr uint32_t DHR12_BITS = 0x00000FFF;
constexpr unsigned CHANNEL_2_SHIFT = 16;
constexpr uint32_t CR_TEN = 1U << 1;

// A two-channel converter repeats the bits 16 places up: 0x00007FFF becomes 0x7FFF7FFF.
uint32_t both_channels(uint32_t bits, unsigned channels)
{
    return channels == 2 ? bits | (bits << CHANNEL_2_SHIFT) : bits;
}

uint32_t data_register(unsigned channel) { return channel == 1 ? DAC_DHR12R1 : DAC_DHR12R2; }
uint32_t output_register(unsigned channel) { return channel == 1 ? DAC_DOR1 : DAC_DOR2; }
unsigned channel_shift(unsigned channel) { return channel == 1 ? 0U : CHANNEL_2_SHIFT; }

}  // namespace

Dac::Dac(const char* name, Placement at, unsigned channels)
    : Peripheral(name, at), channels_(channels)
{
    // Clearing TEN must let through data that was written while the trigger was enabled, so a
    // control write repeats the transfer for every channel.
    define("CR", DAC_CR, 0, both_channels(CHANNEL_CR_BITS, channels)).on_write = [this](uint32_t, uint32_t, uint32_t) {
        for (unsigned channel = 1; channel <= channels_; ++channel) {
            transfer(channel);
        }
        changed();
    };
    // No bit is kept, so the handler works from the written value: 2 triggers channel 2 alone, and
    // is ignored on a one-channel converter.
    define("SWTRGR", DAC_SWTRGR, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        for (unsigned channel = 1; channel <= channels_; ++channel) {
            if (((written >> (channel - 1U)) & 1U) != 0) {
                poke(output_register(channel), peek(data_register(channel)));
            }
        }
        changed();
    };
    define("DHR12R1", DAC_DHR12R1, 0, DHR12_BITS).on_write = [this](uint32_t, uint32_t, uint32_t) {
        transfer(1);
        changed();
    };
    // On a one-channel converter this register keeps no bits, and the transfer returns before it
    // touches DOR2.
    define("DHR12R2", DAC_DHR12R2, 0, channels == 2 ? DHR12_BITS : 0U).on_write = [this](uint32_t, uint32_t, uint32_t) {
        transfer(2);
        changed();
    };
    define_read_only("DOR1", DAC_DOR1, 0);
    define_read_only("DOR2", DAC_DOR2, 0);
    define("SR", DAC_SR, 0, 0);
    define("MCR", DAC_MCR, 0, both_channels(CHANNEL_MCR_BITS, channels));
}

void Dac::on_reset() { changed(); }

void Dac::changed()
{
    for (const auto& listener : listeners_) {
        listener();
    }
}

// Without its trigger enabled a channel moves the data to its output on the next clock.
void Dac::transfer(unsigned channel)
{
    if (channel > channels_) {
        return;
    }
    if ((peek(DAC_CR) & (CR_TEN << channel_shift(channel))) == 0) {
        poke(output_register(channel), peek(data_register(channel)));
    }
}

bool Dac::enabled(unsigned channel) const
{
    return channel <= channels_ && (peek(DAC_CR) & (DAC_CR_EN1 << channel_shift(channel))) != 0;
}

uint32_t Dac::output(unsigned channel) const { return channel <= channels_ ? peek(output_register(channel)) : 0U; }

Backlight backlight(Board& board)
{
    auto* dac1 = board.find<Dac>([](const Dac& dac) { return dac.name() == "DAC1"; });
    auto* dac2 = board.find<Dac>([](const Dac& dac) { return dac.name() == "DAC2"; });
    if (dac1 == nullptr || dac2 == nullptr) {
        return Backlight{0, false};
    }
    const bool on = dac1->enabled(1) && dac1->enabled(2) && dac2->enabled(1);
    const uint32_t level = std::min({dac1->output(1), dac1->output(2), dac2->output(1)});
    // Disabling one channel makes the level 0 even though its output register still holds a code.
    return Backlight{on ? level : 0U, on};
}

}  // namespace vboard
