/*
 * Checks how the ADC set-up code drives two converters and their common block, using a simulated
 * board that records register accesses. Some tests run analog_input_init as a whole and compare
 * its trace and the resulting registers. Others fill the init structures through the defaults
 * functions and hand them to the single init functions, looking at return values and register
 * contents. The fixture enables the peripheral clocks beforehand, so those direct calls do not
 * depend on the full initialisation having run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/board/rcc.hpp"
#include "firmware/board/analog.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/adc.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace {

using namespace expect;
using board::ADC1;
using board::ADC12_COMMON;
using board::ADC2;

// Offsets, not addresses: CCR counts from the common block and the others from a converter's base,
// which is why CR and CCR can both be 0x08.
constexpr uint32_t CR = 0x08, CFGR = 0x0C, CFGR2 = 0x10, SMPR1 = 0x14, PCSEL = 0x1C, SQR1 = 0x30, CCR = 0x08;
constexpr uint32_t RCC_AHB1RSTR = board::rcc::AHB1RSTR.address, RCC_AHB1ENR = board::rcc::AHB1ENR.address;
constexpr uint32_t DBGMCU_IDCODE = 0x5C001000;

class AnalogTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        support::enable_peripheral_clocks(board);
    }
    // Keeps only the writes from ADC1 up to the end of the common block, a range that takes in
    // ADC2 as well. Dropping the reads lets a test state the exact write sequence without the read
    // half of each register update. The result is a copy, so clearing the trace later does not
    // affect it.
    std::vector<Access> converter_writes()
    {
        std::vector<Access> out;
        for (const Access& a : board.trace().within(ADC1, ADC12_COMMON + 0xFF)) {
            if (a.kind == AccessKind::write) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The cast is unchecked, so the address must belong to a converter.
    vboard::Adc& adc_model(uint32_t adc) { return static_cast<vboard::Adc&>(*board.model_at(adc)); }
};

// The boost setting depends only on IDCODE bits 29:28: 1 gives the OR with 0x180, anything else BOOST = 2.
TEST_F(AnalogTest, InputInitConfiguresAdc2ForChannel4AndLeavesItDisabled)
{
    struct Case {
        uint16_t rev_id;
        uint32_t cr;
    };
    // The revision is the upper half of IDCODE, so its bits 13:12 are the deciding bits 29:28.
    // 0x1003 and 0x5000 both give 1, the latter showing that bit 30 is ignored; 0x2001, 0x3000 and
    // 0x0001 give 2, 3 and 0.
    for (const Case c : {Case{0x1003, 0x20000180}, Case{0x5000, 0x20000180}, Case{0x2001, 0x20000200},
                         Case{0x3000, 0x20000200}, Case{0x0001, 0x20000200}}) {
        SCOPED_TRACE(c.rev_id);
        board.reset();
        board.get<vboard::Dbgmcu>().set_revision(c.rev_id);
        // Cleared after the reset and the revision change, so the expected sequence starts at the
        // initialisation's own first write.
        board.trace().clear();
        board::analog_input_init();
        // Channel 4 shows in the last three values: PCSEL 0x10 is bit 4, SMPR1 0x7000 is 7 in the
        // three-bit field at bit 12, and SQR1 0x100 is 4 in the field starting at bit 6.
        EXPECT_TRUE(sequence_is(converter_writes(),
                                {W(ADC12_COMMON + CCR, 0x00080000), W(ADC2 + CFGR, 0x80000000), W(ADC2 + CFGR2, 0),
                                 W(ADC2 + CFGR, 0x80003000), W(ADC2 + SQR1, 0), W(ADC2 + CR, c.cr),
                                 W(ADC2 + CFGR2, 0x00000001), W(ADC2 + CFGR2, 0x03FF0141), W(ADC2 + PCSEL, 0x10),
                                 W(ADC2 + SMPR1, 0x7000), W(ADC2 + SQR1, 0x100)}));
        // For revision 0x1003 the IDCODE reads 0x10030480. It has to be read before CR is updated,
        // and bit 29 of CR must survive that update.
        EXPECT_TRUE(contains_in_order(board.trace().accesses(),
                                      {R(DBGMCU_IDCODE, (static_cast<uint32_t>(c.rev_id) << 16) | 0x480),
                                       R(ADC2 + CR, 0x20000000), W(ADC2 + CR, c.cr)}));
        EXPECT_EQ(board.read(ADC2 + CR, 4) & 1U, 0U);
    }
}

TEST_F(AnalogTest, InputInitSetsThePinsAndClocksTheConvertersAfterAResetPulse)
{
    board::analog_input_init();
    auto& gpio_a = static_cast<vboard::GpioPort&>(*board.model_at(vboard::GPIOA_BASE));
    auto& gpio_c = static_cast<vboard::GpioPort&>(*board.model_at(vboard::GPIOC_BASE));
    auto& gpio_e = static_cast<vboard::GpioPort&>(*board.model_at(vboard::GPIOE_BASE));
    EXPECT_EQ(gpio_c.mode(4), vboard::GPIO_MODE_ANALOG);
    EXPECT_EQ(gpio_c.pull(4), 0U);
    EXPECT_EQ(gpio_a.mode(2), vboard::GPIO_MODE_INPUT);
    EXPECT_EQ(gpio_a.pull(2), 0U);
    EXPECT_EQ(gpio_e.mode(7), vboard::GPIO_MODE_INPUT);
    EXPECT_EQ(gpio_e.pull(7), vboard::GPIO_PULL_UP);
    // Bit 5 of the reset register goes up and down before the clock is enabled, and the enable
    // register is read back before the first converter access.
    EXPECT_TRUE(
        contains_in_order(board.trace().accesses(), {W(RCC_AHB1RSTR, 0x20), W(RCC_AHB1RSTR, 0), W(RCC_AHB1ENR, 0x20),
                                                     R(RCC_AHB1ENR, 0x20), R(ADC1 + CR, 0x20000000)}));
}

// The reset pulse disables a converter that was left enabled, so every configuration step writes.
TEST_F(AnalogTest, InputInitConfiguresEvenAConverterLeftEnabled)
{
    // Both are enabled because either one running is enough to make the common block refuse its
    // settings.
    adc_model(ADC1).set_enabled(true);
    adc_model(ADC2).set_enabled(true);
    board::analog_input_init();
    EXPECT_EQ(board.read(ADC12_COMMON + CCR, 4), 0x00080000U);
    EXPECT_EQ(board.read(ADC2 + SQR1, 4), 0x100U);
}

TEST_F(AnalogTest, AnEnabledConverterRefusesConfiguration)
{
    struct Case {
        const char* what;
        bool adc1_on, adc2_on;
        uint32_t common, init, regular;
    };
    // The last three numbers are the expected return values, 1 meaning refused. The common block
    // serves both converters, so ADC1 alone blocks it, while ADC2's own registers depend on ADC2
    // only.
    const Case cases[] = {{"both off", false, false, 0, 0, 0},
                          {"ADC1 on: only the common block refuses", true, false, 1, 0, 0},
                          {"ADC2 on: all refuse", false, true, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.reset();
        support::enable_peripheral_clocks(board);
        adc_model(ADC1).set_enabled(c.adc1_on);
        adc_model(ADC2).set_enabled(c.adc2_on);
        board.trace().clear();
        board::AdcCommonInit common{};
        board::adc_common_init_defaults(common);
        board::AdcInit init{};
        board::adc_init_defaults(init);
        board::AdcRegularInit regular{};
        board::adc_regular_init_defaults(regular);
        EXPECT_EQ(board::adc_common_init(ADC12_COMMON, common), c.common);
        EXPECT_EQ(board::adc_init(ADC2, init), c.init);
        EXPECT_EQ(board::adc_regular_init(ADC2, regular), c.regular);
        // A refusal must also leave the hardware alone: each accepted call writes its register
        // once, each refused call not at all.
        const auto w = converter_writes();
        EXPECT_EQ(at(w, ADC12_COMMON + CCR).size(), c.common == 0 ? 1U : 0U);
        EXPECT_EQ(at(w, ADC2 + CFGR2).size(), c.init == 0 ? 1U : 0U);
        EXPECT_EQ(at(w, ADC2 + SQR1).size(), c.regular == 0 ? 1U : 0U);
    }
}

// Discontinuous mode joins CFGR only for a sequence of more than one conversion; the DMA, dual
// mode and delay fields of the common block only with a multi-converter mode.
TEST_F(AnalogTest, OptionalFieldsJoinOnlyWhereTheyMeanSomething)
{
    struct Case {
        uint32_t sequence_length;
        uint32_t cfgr_discontinuous;
    };
    // A sequence length of 0 stands for one conversion and 2 for three, so only the second case
    // may carry the discontinuous bits.
    for (const Case c : {Case{0, 0}, Case{2, 0x000F0000}}) {
        board::AdcRegularInit regular{};
        board::adc_regular_init_defaults(regular);
        regular.sequence_length = c.sequence_length;
        regular.discontinuous = 0x000F0000;  // DISCEN, DISCNUM = 7
        ASSERT_EQ(board::adc_regular_init(ADC2, regular), 0U);
        EXPECT_EQ(board.read(ADC2 + CFGR, 4) & 0x000F0000, c.cfgr_discontinuous);
        EXPECT_EQ(board.read(ADC2 + SQR1, 4) & 0xF, c.sequence_length);
    }
    struct CommonCase {
        uint32_t multimode;
        uint32_t ccr;
    };
    // With multimode 6 the fields add up as 0x00020000 + 0xC000 + 0x0300 + 0x6 = 0x0002C306. With
    // 0, only the default 0x00020000 remains although the DMA and delay values are still set in
    // the structure.
    for (const CommonCase c : {CommonCase{0, 0x00020000}, CommonCase{0x6, 0x0002C306}}) {
        board::AdcCommonInit common{};
        board::adc_common_init_defaults(common);
        common.multimode = c.multimode;
        common.dma_access = 0xC000;
        common.sampling_delay = 0x0300;
        ASSERT_EQ(board::adc_common_init(ADC12_COMMON, common), 0U);
        EXPECT_EQ(board.read(ADC12_COMMON + CCR, 4), c.ccr);
    }
}

}  // namespace
