/*
 * Checks how the board treats accesses to blocks whose clock enable in the RCC is off, and that
 * setting the enable brings them to life. A table of one register per block drives the main test
 * through the unclocked state and then the clocked one. The remaining tests cover the report after
 * a reset, the enable bit shared by the ADCs, the system blocks that need no enable, and gating
 * switched off altogether. Reports pile up on a board, so each test, and each row of the table,
 * starts with a new one.
 */
#include <gtest/gtest.h>

#include <string>

#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/adc.hpp"
#include "vboard/peripherals/adc_common.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/fmc.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/peripherals/rng.hpp"
#include "vboard/peripherals/spi.hpp"
#include "vboard/peripherals/syscfg.hpp"

namespace {

// A plain register of each gated block, and the enable bit that clocks it.
struct GatedCase {
    // A full bus address; the test converts it to an offset where it looks into the block
    // directly.
    uint32_t address;
    // Must be non-zero, differ from the register's reset value and fit its writable bits: the test
    // tells a lost write from a kept one by it and expects it back unchanged.
    uint32_t value;
    uint32_t enr_offset;
    // A bit number, not a mask; the test shifts 1 by it.
    unsigned bit;
    // Compared as a whole string, so the block name, bit number and address in it must agree with
    // the other fields: GPIOB's row has bit 1 and 0x58020420.
    const char* line;  // what the board says at the first access, a write
};

// The three ADC rows name the same bit, since one enable clocks both converters and their common
// block.
const GatedCase GATED[] = {
    {vboard::GPIOA_BASE + vboard::GPIO_AFRL, 0x1234, vboard::RCC_AHB4ENR, 0,
     "GPIOA accessed while its clock is off (RCC AHB4ENR bit 0 clear): write 0x58020020"},
    {vboard::GPIOB_BASE + vboard::GPIO_AFRL, 0x1234, vboard::RCC_AHB4ENR, 1,
     "GPIOB accessed while its clock is off (RCC AHB4ENR bit 1 clear): write 0x58020420"},
    {vboard::GPIOC_BASE + vboard::GPIO_AFRL, 0x1234, vboard::RCC_AHB4ENR, 2,
     "GPIOC accessed while its clock is off (RCC AHB4ENR bit 2 clear): write 0x58020820"},
    {vboard::GPIOD_BASE + vboard::GPIO_AFRL, 0x1234, vboard::RCC_AHB4ENR, 3,
     "GPIOD accessed while its clock is off (RCC AHB4ENR bit 3 clear): write 0x58020C20"},
    {vboard::GPIOE_BASE + vboard::GPIO_AFRL, 0x1234, vboard::RCC_AHB4ENR, 4,
     "GPIOE accessed while its clock is off (RCC AHB4ENR bit 4 clear): write 0x58021020"},
    {vboard::SYSCFG_BASE + vboard::SYSCFG_EXTICR1, 0x1234, vboard::RCC_APB4ENR, 1,
     "SYSCFG accessed while its clock is off (RCC APB4ENR bit 1 clear): write 0x58000408"},
    {vboard::LTDC_BASE + vboard::LTDC_BCCR, 0x123456, vboard::RCC_APB3ENR, 3,
     "LTDC accessed while its clock is off (RCC APB3ENR bit 3 clear): write 0x5000102C"},
    {vboard::SPI2_BASE + vboard::SPI_CR2, 0x1234, vboard::RCC_APB1LENR, 14,
     "SPI2 accessed while its clock is off (RCC APB1LENR bit 14 clear): write 0x40003804"},
    {vboard::DAC1_BASE + vboard::DAC_DHR12R1, 0x123, vboard::RCC_APB1LENR, 29,
     "DAC1 accessed while its clock is off (RCC APB1LENR bit 29 clear): write 0x40007408"},
    {vboard::DAC2_BASE + vboard::DAC_DHR12R1, 0x123, vboard::RCC_APB4ENR, 13,
     "DAC2 accessed while its clock is off (RCC APB4ENR bit 13 clear): write 0x58003408"},
    {vboard::RNG_BASE + vboard::RNG_HTCR, 0x1234, vboard::RCC_AHB2ENR, 6,
     "RNG accessed while its clock is off (RCC AHB2ENR bit 6 clear): write 0x48021810"},
    {vboard::ADC1_BASE + vboard::ADC_SQR1, 0x1234, vboard::RCC_AHB1ENR, 5,
     "ADC1 accessed while its clock is off (RCC AHB1ENR bit 5 clear): write 0x40022030"},
    {vboard::ADC2_BASE + vboard::ADC_SQR1, 0x1234, vboard::RCC_AHB1ENR, 5,
     "ADC2 accessed while its clock is off (RCC AHB1ENR bit 5 clear): write 0x40022130"},
    {vboard::ADC12_COMMON_BASE + vboard::ADC_COMMON_CCR, 0x1234, vboard::RCC_AHB1ENR, 5,
     "ADC12_COMMON accessed while its clock is off (RCC AHB1ENR bit 5 clear): write 0x40022308"},
    {vboard::FMC_BASE + vboard::FMC_BCR1, 0x30D2, vboard::RCC_AHB3ENR, 12,
     "FMC accessed while its clock is off (RCC AHB3ENR bit 12 clear): write 0x52004000"},
};

// Turns a bus address into the offset peek wants: 0x58020420 in GPIOB becomes 0x20. The address
// must belong to a model, as the pointer is used unchecked.
uint32_t offset_in_block(vboard::Board& board, uint32_t address) { return address - board.model_at(address)->base(); }

TEST(ClockGating, AnUnclockedBlockLosesWritesReadsZeroAndIsReportedOnce)
{
    for (const GatedCase& c : GATED) {
        SCOPED_TRACE(c.line);
        vboard::Board board;
        board.trace().set_enabled(true);
        vboard::Peripheral& block = *board.model_at(c.address);
        const uint32_t offset = offset_in_block(board, c.address);
        // Taken with peek, because a bus read of the unclocked block would give 0 whatever the
        // register holds, and would also use up the single report and add to the trace.
        const uint32_t at_reset = block.peek(offset);
        board.write(c.address, 4, c.value);
        EXPECT_EQ(block.peek(offset), at_reset) << "the write is lost";
        EXPECT_EQ(board.read(c.address, 4), 0U);
        // A third access while still unclocked: it must reach the trace but add no second report.
        board.write(c.address, 4, c.value);
        // ASSERT rather than EXPECT, as the next line indexes the list and must not run when it is
        // empty.
        ASSERT_EQ(board.reports().size(), 1U);
        EXPECT_EQ(board.reports()[0], c.line);
        EXPECT_EQ(board.trace().accesses().size(), 3U) << "the bus still carries the accesses";

        // The RCC takes this write without an enable of its own. The value is then written again,
        // because both earlier writes were lost.
        board.write(vboard::RCC_BASE + c.enr_offset, 4, 1U << c.bit);
        board.write(c.address, 4, c.value);
        EXPECT_EQ(board.read(c.address, 4), c.value);
        // Still the one report from before: accesses to the clocked block add none.
        EXPECT_EQ(board.reports().size(), 1U);
    }
}

TEST(ClockGating, AReadIsNamedAndTheReportComesAgainAfterAReset)
{
    vboard::Board board;
    const uint32_t cr1 = vboard::SPI2_BASE + vboard::SPI_CR1;
    // The first read makes the report and the second stays silent, so the wording follows the
    // access that came first.
    EXPECT_EQ(board.read(cr1, 4), 0U);
    EXPECT_EQ(board.read(cr1, 4), 0U);
    // The reset lets the block be reported again but keeps the reports already made, which is why
    // both lines are expected below.
    board.reset();
    board.write(cr1, 4, 1);
    const std::vector<std::string> expected{
        "SPI2 accessed while its clock is off (RCC APB1LENR bit 14 clear): read 0x40003800",
        "SPI2 accessed while its clock is off (RCC APB1LENR bit 14 clear): write 0x40003800"};
    EXPECT_EQ(board.reports(), expected);
    // Looks at the register itself: the 1 written after the reset did not arrive.
    EXPECT_EQ(board.get<vboard::Spi>().peek(vboard::SPI_CR1), 0U);
}

TEST(ClockGating, ClockingOneAdcClocksTheOtherAndTheirCommonBlock)
{
    vboard::Board board;
    // A single write to the enable register, after which all three blocks must hold a value and
    // nothing may be reported.
    board.write(vboard::RCC_BASE + vboard::RCC_AHB1ENR, 4, 1U << 5);
    for (uint32_t address : {vboard::ADC1_BASE + vboard::ADC_SQR1, vboard::ADC2_BASE + vboard::ADC_SQR1,
                             vboard::ADC12_COMMON_BASE + vboard::ADC_COMMON_CCR}) {
        board.write(address, 4, 0x40);
        EXPECT_EQ(board.read(address, 4), 0x40U) << std::hex << address;
    }
    EXPECT_TRUE(board.reports().empty());
}

TEST(ClockGating, TheSystemBlocksAnswerWithEveryClockOff)
{
    vboard::Board board;
    // RCC CR, PWR CR1, flash ACR, DBGMCU IDC, SCB CPUID.
    for (uint32_t address :
         {vboard::RCC_BASE, vboard::PWR_BASE, vboard::FLASH_BASE, vboard::DBGMCU_BASE, vboard::SCB_BASE}) {
        // These registers hold something other than 0 at reset, so a non-zero read shows that the
        // block answered; an unclocked one would give 0.
        EXPECT_NE(board.read(address, 4), 0U) << std::hex << address;
    }
    EXPECT_TRUE(board.reports().empty());
}

TEST(ClockGating, TurnedOffEveryBlockAnswers)
{
    vboard::Board board;
    // The LTDC's enable bit is left clear here, so the value read back below depends on this
    // switch alone.
    board.set_clock_gating(false);
    const uint32_t bccr = vboard::LTDC_BASE + vboard::LTDC_BCCR;
    board.write(bccr, 4, 0x123456);
    EXPECT_EQ(board.read(bccr, 4), 0x123456U);
    EXPECT_TRUE(board.reports().empty());
}

}  // namespace
