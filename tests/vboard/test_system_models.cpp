/*
 * Exercises the clock, system control, interrupt and identification registers of a virtual board
 * by writing and reading them back, and checks the clock rates and the reset request that follow
 * from the writes. rd and wr are word accesses on the board's bus. No test advances virtual time,
 * so an effect has to show at the very next read. State lasts through a test, and those that need
 * a fresh start call board.reset.
 */
#include <gtest/gtest.h>

#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/board.hpp"
#include "vboard/dbgmcu.hpp"
#include "vboard/gpio.hpp"
#include "vboard/rcc.hpp"
#include "vboard/scb.hpp"

namespace {

constexpr uint32_t RCC = vboard::RCC_BASE;
constexpr uint32_t SCB = vboard::SCB_BASE;

class SystemModels : public ::testing::Test {
protected:
    SystemModels() { support::enable_peripheral_clocks(board); }
    uint32_t rd(uint32_t address) { return board.read(address, 4); }
    void wr(uint32_t address, uint32_t value) { board.write(address, 4, value); }
    vboard::Board board;
};

TEST_F(SystemModels, RccReadyFlagsFollowTheirEnablesAndSwsFollowsSw)
{
    struct Case {
        uint32_t offset, enable, ready;
    };
    // A row writes its enable alone and expects the ready bit beside it: in the first, 0x1 is
    // written and bit 2, 0x4, must read as set.
    const Case cases[] = {{vboard::RCC_CR, 1U << 0, 1U << 2},   {vboard::RCC_CR, 1U << 7, 1U << 8},
                          {vboard::RCC_CR, 1U << 12, 1U << 13}, {vboard::RCC_CR, 1U << 24, 1U << 25},
                          {vboard::RCC_CR, 1U << 26, 1U << 27}, {vboard::RCC_CR, 1U << 28, 1U << 29},
                          {vboard::RCC_CSR, 1U << 0, 1U << 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable);
        wr(RCC + c.offset, c.enable);
        EXPECT_EQ(rd(RCC + c.offset) & c.ready, c.ready);
        wr(RCC + c.offset, 0);
        EXPECT_EQ(rd(RCC + c.offset) & c.ready, 0U);
        wr(RCC + c.offset, c.ready);  // a ready flag cannot be written
        EXPECT_EQ(rd(RCC + c.offset) & c.ready, 0U);
    }
    for (uint32_t sw = 0; sw < 4; ++sw) {
        wr(RCC + vboard::RCC_CFGR, sw);
        EXPECT_EQ((rd(RCC + vboard::RCC_CFGR) >> 3) & 7U, sw);
    }
}

// PLL1 from HSI / 4 = 16 MHz, x (DIVN + FRACN / 8192), with P as the system clock.
TEST_F(SystemModels, RccDerivesTheSystemClockFromWhatIsWritten)
{
    struct Case {
        const char* what;
        uint32_t divn, fracn, fracen, cdcfgr1, hsidiv;
        // sysclk is taken after the CPU divider and hclk after the AHB divider as well: 0x809
        // halves 88 MHz to 44 MHz, then quarters that to 11 MHz.
        uint64_t sysclk, hclk;
    };
    // The register holds the multiplier less one, so divn 10 means 11: 16 MHz x 11 = 176 MHz,
    // which P halves to 88 MHz. FRACN 4096 adds 4096 / 8192 = 0.5, giving 184 MHz and then 92 MHz.
    // With HSI halved the PLL input is 8 MHz and the result 44 MHz.
    const Case cases[] = {{"integer", 10, 0, 0, 0, 0, 88'000'000, 88'000'000},
                          {"fractional part ignored while fractional mode is off", 10, 4096, 0, 0, 0, 88'000'000,
                           88'000'000},
                          {"fractional half", 10, 4096, 1, 0, 0, 92'000'000, 92'000'000},
                          {"AHB / 2", 10, 0, 1, 0x8, 0, 88'000'000, 44'000'000},
                          {"CPU / 2, then AHB / 4", 10, 0, 1, 0x809, 0, 44'000'000, 11'000'000},
                          {"HSI / 2 into the PLL", 10, 0, 1, 0, 1, 44'000'000, 44'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row must begin with PLL1 off and without the factors of the row before. Dividers and
        // multiplier are then written before the PLL is switched on and chosen as the source.
        board.reset();
        wr(RCC + vboard::RCC_CR, 1U | (c.hsidiv << 3));
        wr(RCC + vboard::RCC_PLLCKSELR, 4U << 4);
        wr(RCC + vboard::RCC_PLLCFGR, (1U << 16) | c.fracen);
        // The P field starts at bit 9 and also holds its divider less one: 1 divides by 2.
        wr(RCC + vboard::RCC_PLL1DIVR, c.divn | (1U << 9));
        wr(RCC + vboard::RCC_PLL1FRACR, c.fracn << 3);
        wr(RCC + vboard::RCC_CDCFGR1, c.cdcfgr1);
        wr(RCC + vboard::RCC_CR, 1U | (c.hsidiv << 3) | (1U << 24));
        wr(RCC + vboard::RCC_CFGR, 3);
        EXPECT_EQ(board.clocks().sysclk_hz, c.sysclk);
        EXPECT_EQ(board.clocks().hclk_hz, c.hclk);
    }
    wr(RCC + vboard::RCC_CR, 1U);  // PLL1 off: its outputs stop
    EXPECT_EQ(board.clocks().pll1_p_hz, 0U);
    // CFGR still selects PLL1, so the system clock stops with it instead of falling back to HSI.
    EXPECT_EQ(board.clocks().sysclk_hz, 0U);
}

TEST_F(SystemModels, RccResetBitPutsThatPeripheralBackToItsResetState)
{
    const uint32_t moder_c = vboard::GPIOC_BASE + vboard::GPIO_MODER, moder_d = vboard::GPIOD_BASE + vboard::GPIO_MODER;
    const uint32_t reset_c = rd(moder_c);
    wr(moder_c, 0x55555555);
    wr(moder_d, 0x55555555);
    wr(RCC + vboard::RCC_AHB4RSTR, 1U << 2);  // GPIOC only
    wr(RCC + vboard::RCC_AHB4RSTR, 0);
    EXPECT_EQ(rd(moder_c), reset_c);
    EXPECT_EQ(rd(moder_d), 0x55555555U);
}

TEST_F(SystemModels, AircrNeedsItsKeyAndResetsTheBoardOnRequest)
{
    const uint32_t aircr = SCB + vboard::SCB_AIRCR;
    // The key is written as 0x05FA but the upper half reads back as 0xFA05.
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    wr(aircr, 0x12340304);  // wrong key: ignored
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    EXPECT_FALSE(board.reset_requested());
    wr(aircr, 0x05FA0500);
    EXPECT_EQ(rd(aircr), 0xFA050500U);
    EXPECT_FALSE(board.reset_requested());
    // Bit 2 asks for the reset. The board merely notes the request; it is carried out when reset
    // is called below.
    wr(aircr, 0x05FA0504);
    EXPECT_TRUE(board.reset_requested());
    board.reset();
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    EXPECT_FALSE(board.reset_requested());
}

// Level-1 caches of this chip: 16 KiB, four ways, 32-byte lines, so 128 sets each.
TEST_F(SystemModels, CacheIdentificationShowsTheSelectedCache)
{
    for (uint32_t instruction : {0U, 1U}) {
        wr(SCB + vboard::SCB_CSSELR, instruction);
        const uint32_t ccsidr = rd(SCB + vboard::SCB_CCSIDR);
        // Both fields hold their count less one. The line field is an exponent: 1 gives 16 << 1 =
        // 32 bytes.
        const uint32_t sets = ((ccsidr >> 13) & 0x7FFF) + 1, ways = ((ccsidr >> 3) & 0x3FF) + 1;
        const uint32_t line_bytes = 16U << (ccsidr & 7U);
        EXPECT_EQ(sets, 128U);
        EXPECT_EQ(ways, 4U);
        EXPECT_EQ(line_bytes, 32U);
        EXPECT_EQ(sets * ways * line_bytes, 16U * 1024U);
    }
    EXPECT_EQ(rd(SCB + vboard::SCB_CCR) & (vboard::SCB_CCR_IC | vboard::SCB_CCR_DC), 0U);
    wr(SCB + vboard::SCB_CCR, rd(SCB + vboard::SCB_CCR) | vboard::SCB_CCR_IC | vboard::SCB_CCR_DC);
    EXPECT_EQ(rd(SCB + vboard::SCB_CCR) & 0x30000U, 0x30000U);
}

TEST_F(SystemModels, SystemHandlerPrioritiesTakeBytesWithFourImplementedBits)
{
    // A byte write to the top byte of SHPR3: the low four bits of 0xFF drop out, which leaves 0xF0
    // << 24.
    board.write(0xE000ED23, 1, 0xFF);  // SysTick priority
    EXPECT_EQ(rd(SCB + vboard::SCB_SHPR3), 0xF0000000U);
    board.write(0xE000ED23, 1, 0x00);
    EXPECT_EQ(rd(SCB + vboard::SCB_SHPR3), 0U);
    // The MPU and the cache maintenance operations are not part of this block.
    EXPECT_NE(board.model_at(0xE000ED90), board.model_at(SCB));
    EXPECT_NE(board.model_at(0xE000EF50), board.model_at(SCB));
}

TEST_F(SystemModels, NvicSetsAndClearsEnablesAndPendingOnlyWhereOnesAreWritten)
{
    wr(0xE000E100, 0x00000011);  // ISER0
    wr(0xE000E180, 0x00000001);  // ICER0
    EXPECT_EQ(rd(0xE000E100), 0x10U);
    EXPECT_EQ(rd(0xE000E180), 0x10U);
    wr(0xE000E210, 0xFFFFFFFF);  // ISPR4: lines 128..154 exist, the rest reads 0
    EXPECT_EQ(rd(0xE000E290), 0x07FFFFFFU);
    wr(0xE000E290, 0xFFFFFFFF);
    EXPECT_EQ(rd(0xE000E210), 0U);
    wr(0xE000E11C, 0xFFFFFFFF);  // ISER7: no lines
    EXPECT_EQ(rd(0xE000E11C), 0U);
}

TEST_F(SystemModels, IdcodeShowsTheDeviceAndTheRevisionSet)
{
    auto& dbgmcu = board.get<vboard::Dbgmcu>();
    EXPECT_EQ(rd(0x5C001000) & 0xFFF, 0x480U);
    EXPECT_EQ((rd(0x5C001000) >> 28) & 3U, 1U);
    dbgmcu.set_revision(0x2001);
    // The revision has to survive a reset. It fills the upper half of the word: 0x2001 << 16
    // beside the device's 0x480.
    board.reset();
    EXPECT_EQ(rd(0x5C001000), 0x20010480U);
    EXPECT_THROW(wr(0x5C001000, 0), vboard::BusFault);
}

}  // namespace
