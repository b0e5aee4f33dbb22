/*
 * Holds three DAC outputs at one level by treating both channels of a block alike, with channel
 * 2's fields reached by a shift of channel 1's. backlight_init comes first: it makes the pins
 * analog, switches on each block's clock and configures the channels. After that,
 * backlight_set_level writes the data registers and backlight_enable switches the outputs,
 * independently of each other.
 */
#include "firmware/display/backlight.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/wiring.hpp"

namespace display {

namespace {

// Tags without a definition: they only mark which register an offset, field or value belongs to.
struct DacCr;
struct DacDhr12r;
struct DacMcr;
constexpr reg::Offset<DacCr> DAC_CR{0x00};
constexpr reg::Offset<DacDhr12r> DAC_DHR12R1{0x08};
constexpr reg::Offset<DacDhr12r> DAC_DHR12R2{0x14};
constexpr reg::Offset<DacMcr> DAC_MCR{0x3C};

constexpr uint32_t CHANNEL_1 = 1;
constexpr uint32_t CHANNEL_2 = 2;
// CR and MCR hold channel 2's fields at channel 1's positions plus 16.
constexpr unsigned CHANNEL_2_SHIFT = 16;
constexpr reg::Field<DacCr> CR_EN{reg::bit(0)};
constexpr reg::Field<DacCr> CR_TEN{reg::bit(1)};
// Adjacent fields joined into one, bits 7:2 here and 11:2 below, so that dac_init replaces them in
// a single modify.
constexpr reg::Field<DacCr> CR_TSEL_WAVE{2, 6};        // TSEL 5:2, WAVE 7:6
constexpr reg::Field<DacCr> CR_TSEL_WAVE_MAMP{2, 10};  // and MAMP 11:8
constexpr reg::Field<DacMcr> MCR_MODE{0, 3};
constexpr reg::Field<DacDhr12r> DHR12_DATA{0, 12};

// A value of channel 1's fields moved to the channel whose fields start at `shift`.
template <typename Tag>
constexpr reg::Value<Tag> at_channel(reg::Value<Tag> value, unsigned shift)
{
    // The tag is kept, so a shifted CR value is still a CR value: CR_EN, bit 0, becomes bit 16 for
    // channel 2.
    return reg::Value<Tag>{value.bits << shift};
}

using board::wiring::BACKLIGHT_DAC1_OUT1;
using board::wiring::BACKLIGHT_DAC1_OUT2;
using board::wiring::BACKLIGHT_DAC2_OUT1;
using board::wiring::mask_of;
static_assert(BACKLIGHT_DAC1_OUT1.port == BACKLIGHT_DAC1_OUT2.port &&
                  BACKLIGHT_DAC1_OUT1.port == BACKLIGHT_DAC2_OUT1.port,
              "the backlight's outputs are set up as one port's pins");
// Pins 4, 5 and 6, so the mask is 0x70.
constexpr uint32_t BACKLIGHT_PINS =
    mask_of(BACKLIGHT_DAC1_OUT1) | mask_of(BACKLIGHT_DAC1_OUT2) | mask_of(BACKLIGHT_DAC2_OUT1);

void backlight_pins_init()
{
    board::PinInit init{};
    board::pin_init_defaults(init);
    init.pins = BACKLIGHT_PINS;
    init.mode = board::PIN_MODE_ANALOG;
    init.pull = board::PIN_PULL_NONE;
    (void)board::pin_init(board::port_of(BACKLIGHT_DAC1_OUT1), init);
}

// With the trigger off, a value written to the data register reaches the output by itself.
void channel_init_untriggered(uint32_t block, uint32_t channel, const DacInit& config)
{
    (void)dac_init(block, channel, config);
    // dac_init leaves TEN out of its masks, so it is cleared separately: bit 1 for channel 1, bit
    // 17 for channel 2.
    reg::clear_bits(block + DAC_CR, at_channel(CR_TEN.mask(), channel == CHANNEL_2 ? CHANNEL_2_SHIFT : 0U));
}

// Takes the field shift, 0 or 16, where dac_init takes the channel number, 1 or 2. The block's
// other channel keeps its state.
void set_enable(uint32_t block, unsigned shift, bool on)
{
    const reg::Value<DacCr> enable = at_channel(CR_EN.mask(), shift);
    reg::modify(block + DAC_CR, enable, reg::Value<DacCr>{on ? enable.bits : 0U});
}

// The level is placed as given, as the caller keeps it within 12 bits.
void set_data(reg::Register<DacDhr12r> data, uint32_t level)
{
    reg::modify(data, DHR12_DATA.mask(), reg::Value<DacDhr12r>{level});
}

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

// The fields of `config` are merged by OR without masking, so each must already lie in its channel
// 1 position; the shift then moves them together.
uint32_t dac_init(uint32_t block, uint32_t channel, const DacInit& config)
{
    if (channel != CHANNEL_1 && channel != CHANNEL_2) {
        return 1;
    }
    const unsigned shift = channel == CHANNEL_2 ? CHANNEL_2_SHIFT : 0U;
    // Shifting CR down brings this channel's enable to bit 0, so one mask serves both channels.
    if (((reg::read32(block + DAC_CR).bits >> shift) & CR_EN.mask().bits) != 0) {
        return 1;
    }
    // Without a wave the amplitude has no effect, so config.wave_amplitude is ignored and the MAMP
    // bits keep their old value.
    if (config.wave != 0) {
        reg::modify(block + DAC_CR, at_channel(CR_TSEL_WAVE_MAMP.mask(), shift),
                    at_channel(reg::Value<DacCr>{config.wave | config.trigger | config.wave_amplitude}, shift));
    } else {
        reg::modify(block + DAC_CR, at_channel(CR_TSEL_WAVE.mask(), shift),
                    at_channel(reg::Value<DacCr>{config.trigger}, shift));
    }
    reg::modify(block + DAC_MCR, at_channel(MCR_MODE.mask(), shift),
                at_channel(reg::Value<DacMcr>{config.output_buffer | config.output_connection | config.output_mode},
                           shift));
    return 0;
}

void backlight_init()
{
    backlight_pins_init();
    board::rcc::enable(board::rcc::DAC1);
    DacInit config{};
    dac_init_defaults(config);
    // The block's clock must be on before its registers are written, which is why each enable
    // precedes the channels of its block.
    channel_init_untriggered(DAC1, CHANNEL_1, config);
    channel_init_untriggered(DAC1, CHANNEL_2, config);
    board::rcc::enable(board::rcc::DAC2);
    channel_init_untriggered(DAC2, CHANNEL_1, config);
}

void backlight_set_level(uint32_t level)
{
    // Three separate writes: the outputs step one after another, not at the same instant. Full
    // scale is 4095.
    set_data(DAC1 + DAC_DHR12R1, level);
    set_data(DAC1 + DAC_DHR12R2, level);
    set_data(DAC2 + DAC_DHR12R1, level);
}

void backlight_enable(uint32_t on)
{
    set_enable(DAC1, 0, on != 0);
    set_enable(DAC1, CHANNEL_2_SHIFT, on != 0);
    set_enable(DAC2, 0, on != 0);
}

}  // namespace display
