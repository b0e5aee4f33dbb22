/*
 * Drives the backlight by setting up DAC channels, giving them a common level and switching them
 * on or off. Initialisation puts the pins in analog mode, clocks each DAC block before its
 * registers are touched, and configures its channels without setting their enable bits. Level and
 * enable are separate afterwards: one goes to the data registers, the other to the control
 * register. No state is kept in RAM; the enable bit read back from the hardware decides whether a
 * channel may be configured.
 */
#include "firmware/display/backlight.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"

namespace display {

namespace {

constexpr uint32_t DAC_CR = 0x00;
constexpr uint32_t DAC_DHR12R1 = 0x08;
constexpr uint32_t DAC_DHR12R2 = 0x14;
constexpr uint32_t DAC_MCR = 0x3C;

constexpr uint32_t CHANNEL_1 = 1;
constexpr uint32_t CHANNEL_2 = 2;
constexpr unsigned CHANNEL_2_SHIFT = 16;
constexpr uint32_t CR_EN = 1U << 0;
constexpr uint32_t CR_TEN = 1U << 1;
constexpr uint32_t CR_TSEL_WAVE = 0x000000FC;       // bits 7:2
constexpr uint32_t CR_TSEL_WAVE_MAMP = 0x00000FFC;  // bits 11:2
constexpr uint32_t MCR_MODE = 0x00000007;
constexpr uint32_t DHR12_DATA = 0x00000FFF;

constexpr uint32_t BACKLIGHT_PINS = 0x0070;  // PA4, PA5, PA6

void backlight_pins_init()
{
    board::PinInit init{};
    board::pin_init_defaults(init);
    init.pins = BACKLIGHT_PINS;
    init.mode = board::PIN_MODE_ANALOG;
    init.pull = board::PIN_PULL_NONE;
    (void)board::pin_init(board::GPIOA, init);
}

// With the trigger off, a value written to the data register reaches the output by itself.
void channel_init_untriggered(uint32_t block, uint32_t channel, const DacInit& config)
{
    (void)dac_init(block, channel, config);
    reg::clear_bits(block + DAC_CR, CR_TEN << (channel == CHANNEL_2 ? CHANNEL_2_SHIFT : 0U));
}

void set_enable(uint32_t block, unsigned shift, bool on)
{
    reg::modify(block + DAC_CR, CR_EN << shift, on ? CR_EN << shift : 0U);
}

// The level is placed as given, as the caller keeps it within 12 bits.
void set_data(uint32_t address, uint32_t level) { reg::modify(address, DHR12_DATA, level); }

}  // namespace

void dac_init_defaults(DacInit& config)
{
    config.trigger = 0;
    config.wave = 0;
    config.wave_amplitude = 0;
    config.output_buffer = 0;
    config.output_connection = 0;
    config.output_mode = 0;
}

uint32_t dac_init(uint32_t block, uint32_t channel, const DacInit& config)
{
    if (channel != CHANNEL_1 && channel != CHANNEL_2) {
        return 1;
    }
    // Both channels share CR and MCR, channel 2 sitting 16 bits higher: its enable bit is
    // 0x00010000 and its mode field 0x00070000.
    const unsigned shift = channel == CHANNEL_2 ? CHANNEL_2_SHIFT : 0U;
    if ((reg::read32(block + DAC_CR) & (CR_EN << shift)) != 0) {
        return 1;
    }
    if (config.wave != 0) {
        reg::modify(block + DAC_CR, CR_TSEL_WAVE_MAMP << shift,
                    (config.wave | config.trigger | config.wave_amplitude) << shift);
    } else {
        // Without a wave the amplitude bits 11:8 are left as they were, and config.wave_amplitude
        // is ignored.
        reg::modify(block + DAC_CR, CR_TSEL_WAVE << shift, config.trigger << shift);
    }
    // The three settings are parts of one 3-bit mode field, so they are ORed together and written
    // at once.
    reg::modify(block + DAC_MCR, MCR_MODE << shift,
                (config.output_buffer | config.output_connection | config.output_mode) << shift);
    return 0;
}

void backlight_init()
{
    backlight_pins_init();
    board::rcc::enable(board::rcc::DAC1);
    DacInit config{};
    dac_init_defaults(config);
    channel_init_untriggered(DAC1, CHANNEL_1, config);
    channel_init_untriggered(DAC1, CHANNEL_2, config);
    board::rcc::enable(board::rcc::DAC2);
    channel_init_untriggered(DAC2, CHANNEL_1, config);
}

void backlight_set_level(uint32_t level)
{
    // Each channel has its own data register with the level at bit 0, so channel 2 needs no shift
    // here.
    set_data(DAC1 + DAC_DHR12R1, level);
    set_data(DAC1 + DAC_DHR12R2, level);
    set_data(DAC2 + DAC_DHR12R1, level);
}

void backlight_enable(uint32_t on)
{
    // Any nonzero argument counts as on; the three outputs switch one after another, not in a
    // single write.
    set_enable(DAC1, 0, on != 0);
    set_enable(DAC1, CHANNEL_2_SHIFT, on != 0);
    set_enable(DAC2, 0, on != 0);
}

}  // namespace display
