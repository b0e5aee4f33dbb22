/*
 * Prepares three input pins and converter ADC2 for continuous, 1024-fold oversampled conversion of
 * one channel, without enabling the converter. analog_input_init runs the steps in order: pins,
 * peripheral clock, common, converter and regular-sequence settings, then boost and channel.
 * Settings travel in records whose fields already hold register bits in position; a defaults
 * function fills each record, the caller changes what differs, and the matching init function cuts
 * every field to its mask and writes it. Those init functions refuse to write once a converter is
 * enabled, so this must run before anything sets ADEN.
 */
#include "firmware/board/analog.hpp"

#include "firmware/board/dbgmcu.hpp"
#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/wiring.hpp"

namespace board {

namespace {

// Converter registers, at the same offsets in each converter's block.
struct AdcCr;
struct AdcCfgr;
struct AdcCfgr2;
struct AdcSmpr1;
struct AdcPcsel;
struct AdcSqr1;
struct AdcCommonCcr;
constexpr reg::Offset<AdcCr> ADC_CR{0x08};
constexpr reg::Offset<AdcCfgr> ADC_CFGR{0x0C};
constexpr reg::Offset<AdcCfgr2> ADC_CFGR2{0x10};
constexpr reg::Offset<AdcSmpr1> ADC_SMPR1{0x14};
constexpr reg::Offset<AdcPcsel> ADC_PCSEL{0x1C};
constexpr reg::Offset<AdcSqr1> ADC_SQR1{0x30};
// The same number as ADC_CR, but counted from the common block ADC12_COMMON, not from a
// converter's base.
constexpr reg::Offset<AdcCommonCcr> ADC_COMMON_CCR{0x08};

constexpr reg::Field<AdcCr> CR_ADEN{reg::bit(0)};
enum Boost : uint32_t { BOOST_UP_TO_25_MHZ = 2 };
constexpr reg::Field<AdcCr, Boost> CR_BOOST{8, 2};
// The first silicon revision has the boost setting in bits 8 and 7, both set for every clock.
constexpr reg::Value<AdcCr> CR_BOOST_FIRST_REVISION{reg::bit_mask(8) | reg::bit_mask(7)};

constexpr reg::Field<AdcCfgr> CFGR_DMNGT{0, 2};
constexpr reg::Field<AdcCfgr> CFGR_RES{2, 3};
constexpr reg::Field<AdcCfgr> CFGR_EXTSEL{5, 5};
constexpr reg::Field<AdcCfgr> CFGR_EXTEN{10, 2};
constexpr reg::Field<AdcCfgr> CFGR_OVRMOD{reg::bit(12)};
constexpr reg::Field<AdcCfgr> CFGR_CONT{reg::bit(13)};
constexpr reg::Field<AdcCfgr> CFGR_AUTDLY{reg::bit(14)};
constexpr reg::Field<AdcCfgr> CFGR_DISCEN{reg::bit(16)};
constexpr reg::Field<AdcCfgr> CFGR_DISCNUM{17, 3};

constexpr reg::Field<AdcCfgr2> CFGR2_ROVSE{reg::bit(0)};
constexpr reg::Field<AdcCfgr2> CFGR2_JOVSE{reg::bit(1)};
constexpr reg::Field<AdcCfgr2> CFGR2_OVSS{5, 4};
constexpr reg::Field<AdcCfgr2> CFGR2_ROVSM{reg::bit(10)};
constexpr reg::Field<AdcCfgr2> CFGR2_OVSR{16, 10};
constexpr reg::Field<AdcCfgr2> CFGR2_LSHIFT{28, 4};

constexpr reg::Field<AdcSqr1> SQR1_L{0, 4};
constexpr reg::Field<AdcSqr1> SQR1_SQ1{6, 5};

constexpr reg::Field<AdcCommonCcr> CCR_DUAL{0, 5};
constexpr reg::Field<AdcCommonCcr> CCR_DELAY{8, 4};
constexpr reg::Field<AdcCommonCcr> CCR_DAMDF{14, 2};
enum Ckmode : uint32_t { CKMODE_ASYNCHRONOUS = 0, CKMODE_SYNC_DIV2 = 2 };
enum Presc : uint32_t { PRESC_DIV4 = 2 };
// CKMODE (bits 17:16) and PRESC (bits 21:18) lie side by side; adc_common_init relies on that to
// take both from one clock_mode value.
constexpr reg::Field<AdcCommonCcr, Ckmode> CCR_CKMODE{16, 2};
constexpr reg::Field<AdcCommonCcr, Presc> CCR_PRESC{18, 4};

// The records hold their register bits in position (analog.hpp); these are such values.
constexpr uint32_t CLOCK_SYNC_DIV2 = CCR_CKMODE(CKMODE_SYNC_DIV2).bits;
// With OVRMOD set, a new result replaces an unread one, so the data register holds the latest
// conversion.
constexpr uint32_t OVERRUN_OVERWRITE = CFGR_OVRMOD(1).bits;
// Asynchronous kernel clock divided by 4: 12.288 MHz / 4 = 3.072 MHz.
constexpr uint32_t CLOCK_ASYNC_DIV4 = (CCR_CKMODE(CKMODE_ASYNCHRONOUS) | CCR_PRESC(PRESC_DIV4)).bits;
constexpr uint32_t CONVERSION_CONTINUOUS = CFGR_CONT(1).bits;

// 1024-fold oversampling, the sum shifted right by 10, channel 4 at the longest sampling time.
constexpr uint32_t OVERSAMPLING_RATIO_1024 = 1023;
// The shift undoes the gain of the sum: 1024 samples of 65535 add up to 67107840, and 67107840 >>
// 10 is 65535 again. The ratio field holds the ratio less one, hence 1023 above.
constexpr uint32_t OVERSAMPLING_SHIFT_10 = 10;
// PCSEL and SQR1 follow this constant, but SMPR1_SMP4 below is fixed to channel 4 (bit 3 * 4 =
// 12); another channel needs its own sampling-time field.
constexpr unsigned INPUT_CHANNEL = wiring::ANALOG_INPUT_CHANNEL;
enum SamplingTime : uint32_t { SMP_LONGEST = 7 };
constexpr reg::Field<AdcSmpr1, SamplingTime> SMPR1_SMP4{12, 3};
// PCSEL: bit n preselects channel n.
constexpr reg::Field<AdcPcsel> PCSEL_INPUT_CHANNEL{reg::bit(INPUT_CHANNEL)};


bool adc_enabled(uint32_t adc) { return reg::read_field(adc + ADC_CR, CR_ADEN) != 0; }

// A record field's bits, cut to the register field they belong to.
template <typename Tag>
inline reg::Value<Tag> in(reg::Field<Tag> field, uint32_t value)
{
    // Bits outside the field are dropped, so a stray bit in a record cannot reach a neighbouring
    // field: 0x3000 cut to CFGR_CONT leaves 0x2000.
    return reg::Value<Tag>{value} & field.mask();
}

void analog_pins_init()
{
    PinInit pin{};
    pin_init_defaults(pin);
    pin.pins = wiring::mask_of(wiring::ANALOG_INPUT);
    pin.mode = PIN_MODE_ANALOG;
    pin.speed = PIN_SPEED_LOW;
    pin.pull = PIN_PULL_NONE;
    pin.alternate = 0;
    (void)pin_init(port_of(wiring::ANALOG_INPUT), pin);
    // Only the pin and mode are assigned anew; the record still asks for no pull, which the next
    // input changes to a pull-up.
    pin.pins = wiring::mask_of(wiring::DIGITAL_INPUT_1);
    pin.mode = PIN_MODE_INPUT;
    (void)pin_init(port_of(wiring::DIGITAL_INPUT_1), pin);
    pin.pins = wiring::mask_of(wiring::DIGITAL_INPUT_2);
    pin.pull = PIN_PULL_UP;
    (void)pin_init(port_of(wiring::DIGITAL_INPUT_2), pin);
}

// The boost bits moved between silicon revisions, so the revision read from the chip picks the
// layout: bits 8 and 7 (0x180) on the first, the value 2 in bits 9:8 (0x200) on the others.
void adc_boost_init()
{
    const reg::Value<dbgmcu::Idc> idc = reg::read32(dbgmcu::IDC);
    if ((idc & dbgmcu::IDC_REVISION_TOP.mask()) == dbgmcu::IDC_REVISION_TOP(dbgmcu::FIRST_REVISION)) {
        reg::set_bits(ADC2 + ADC_CR, CR_BOOST_FIRST_REVISION);
    } else {
        reg::write_field(ADC2 + ADC_CR, CR_BOOST, BOOST_UP_TO_25_MHZ);
    }
}

void adc_channel_init()
{
    // Oversampling is turned on for regular conversions and off for injected ones.
    reg::modify(ADC2 + ADC_CFGR2, CFGR2_ROVSM.mask() | CFGR2_JOVSE.mask() | CFGR2_ROVSE.mask(), CFGR2_ROVSE.mask());
    reg::modify(ADC2 + ADC_CFGR2, CFGR2_OVSR.mask() | CFGR2_OVSS.mask(),
                CFGR2_OVSR(OVERSAMPLING_RATIO_1024) | CFGR2_OVSS(OVERSAMPLING_SHIFT_10));
    reg::set_bits(ADC2 + ADC_PCSEL, PCSEL_INPUT_CHANNEL.mask());
    // Setting bits is enough only because 7 fills all three bits of the field; a smaller value
    // would need a write that also clears.
    reg::set_bits(ADC2 + ADC_SMPR1, SMPR1_SMP4(SMP_LONGEST));
    // The first and only place in the sequence, as adc_regular_init has left the length field at
    // 0, one conversion.
    reg::write_field(ADC2 + ADC_SQR1, SQR1_SQ1, INPUT_CHANNEL);
}

}  // namespace

void adc_common_init_defaults(AdcCommonInit& init) { init = AdcCommonInit{CLOCK_SYNC_DIV2, 0, 0, 0}; }

void adc_init_defaults(AdcInit& init) { init = AdcInit{0, 0, 0}; }

void adc_regular_init_defaults(AdcRegularInit& init) { init = AdcRegularInit{0, 0, 0, 0, 0, OVERRUN_OVERWRITE}; }

uint32_t adc_common_init(uint32_t common, const AdcCommonInit& init)
{
    // Both converters are tested because they share the common registers, so `common` has to be
    // ADC12_COMMON.
    if (adc_enabled(ADC1) || adc_enabled(ADC2)) {
        return 1;
    }
    reg::Value<AdcCommonCcr> set =
        in(reg::Field<AdcCommonCcr>{CCR_CKMODE.shift, CCR_CKMODE.width + CCR_PRESC.width}, init.clock_mode);
    // With multimode 0 the converters work independently, and the DMA and delay fields of the
    // record are ignored.
    if (init.multimode != 0) {
        set |= in(CCR_DUAL, init.multimode) | in(CCR_DAMDF, init.dma_access) | in(CCR_DELAY, init.sampling_delay);
    }
    // The mask covers every field handled here, so those left out of `set` end at 0 instead of
    // keeping old bits.
    const reg::Value<AdcCommonCcr> clear =
        CCR_PRESC.mask() | CCR_CKMODE.mask() | CCR_DAMDF.mask() | CCR_DELAY.mask() | CCR_DUAL.mask();
    reg::modify(common + ADC_COMMON_CCR, clear, set);
    return 0;
}

uint32_t adc_init(uint32_t adc, const AdcInit& init)
{
    if (adc_enabled(adc)) {
        return 1;
    }
    reg::modify(adc + ADC_CFGR, CFGR_AUTDLY.mask() | CFGR_RES.mask(),
                in(CFGR_RES, init.resolution) | in(CFGR_AUTDLY, init.low_power_wait));
    reg::modify(adc + ADC_CFGR2, CFGR2_LSHIFT.mask(), in(CFGR2_LSHIFT, init.left_shift));
    return 0;
}

uint32_t adc_regular_init(uint32_t adc, const AdcRegularInit& init)
{
    if (adc_enabled(adc)) {
        return 1;
    }
    // EXTSEL (bits 9:5) and EXTEN (bits 11:10) are adjacent and are treated as one seven-bit
    // field; DISCEN and DISCNUM likewise form bits 19:16.
    const reg::Field<AdcCfgr> trigger{CFGR_EXTSEL.shift, CFGR_EXTSEL.width + CFGR_EXTEN.width};
    const reg::Field<AdcCfgr> discontinuous{CFGR_DISCEN.shift, CFGR_DISCEN.width + CFGR_DISCNUM.width};
    reg::Value<AdcCfgr> set = in(trigger, init.trigger_source) | in(CFGR_CONT, init.continuous) |
                              in(CFGR_DMNGT, init.data_management) | in(CFGR_OVRMOD, init.overrun);
    // Discontinuous mode means nothing for a sequence of one conversion.
    if (init.sequence_length != 0) {
        set |= in(discontinuous, init.discontinuous);
    }
    const reg::Value<AdcCfgr> clear =
        CFGR_DMNGT.mask() | trigger.mask() | CFGR_OVRMOD.mask() | CFGR_CONT.mask() | discontinuous.mask();
    reg::modify(adc + ADC_CFGR, clear, set);
    reg::modify(adc + ADC_SQR1, SQR1_L.mask(), in(SQR1_L, init.sequence_length));
    return 0;
}

void analog_input_init()
{
    analog_pins_init();
    // The converter's registers can be accessed only once its bus clock is on, so this comes
    // before the first ADC access.
    rcc::enable(rcc::ADC12);

    AdcCommonInit common{};
    adc_common_init_defaults(common);
    common.clock_mode = CLOCK_ASYNC_DIV4;
    (void)adc_common_init(ADC12_COMMON, common);

    AdcInit converter{};
    adc_init_defaults(converter);
    (void)adc_init(ADC2, converter);

    AdcRegularInit regular{};
    adc_regular_init_defaults(regular);
    // One start then keeps the converter repeating its single-channel sequence, with no trigger
    // for each conversion.
    regular.continuous = CONVERSION_CONTINUOUS;
    (void)adc_regular_init(ADC2, regular);

    // These two steps do not test ADEN themselves; they count on ADC2 still being disabled.
    adc_boost_init();
    adc_channel_init();
}

}  // namespace board
