#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace {

constexpr uint32_t RCC = vboard::RCC_BASE;
constexpr uint32_t CR = RCC + vboard::RCC_CR, CFGR = RCC + vboard::RCC_CFGR, CDCFGR1 = RCC + vboard::RCC_CDCFGR1;
constexpr uint32_t PLLCKSELR = RCC + vboard::RCC_PLLCKSELR, PLLCFGR = RCC + vboard::RCC_PLLCFGR;
constexpr uint32_t PLL1DIVR = RCC + vboard::RCC_PLL1DIVR, PLL1FRACR = RCC + vboard::RCC_PLL1FRACR;
constexpr uint32_t PLL3DIVR = RCC + vboard::RCC_PLL3DIVR;
constexpr uint32_t SRDCR = vboard::PWR_BASE + vboard::PWR_SRDCR, ACR = vboard::FLASH_BASE + vboard::FLASH_ACR;
constexpr uint32_t HSION = 1U << 0, CSION = 1U << 7, PLL1ON = 1U << 24, PLL2ON = 1U << 26, PLL3ON = 1U << 28;
constexpr uint32_t VOS0 = 0xC000, VOS1 = 0x8000, VOS2 = 0x4000, VOS3 = 0;
constexpr uint32_t CDCFGR2 = RCC + vboard::RCC_CDCFGR2, SRDCFGR = RCC + vboard::RCC_SRDCFGR;
// Each APB at an eighth of the AHB: within every scale's APB limit while the AHB is within its own.
constexpr uint32_t CDPPRE_DIV8 = 6U << 4, CDPPRE1_2_DIV8 = (6U << 4) | (6U << 8), SRDPPRE_DIV8 = 6U << 4;
constexpr vboard::Picoseconds SETTLED = 200 * vboard::PS_PER_US;  // every start-up and lock is over

class ClockRules : public ::testing::Test {
protected:
    uint32_t rd(uint32_t address) { return board.read(address, 4); }
    void wr(uint32_t address, uint32_t value) { board.write(address, 4, value); }
    void settle() { board.clock().advance(SETTLED); }
    // PLL1 from HSI / 4 = 16 MHz, x `divn`, P / 2, locked and driving the system.
    void system_on_pll1(uint32_t divn)
    {
        apb_at_an_eighth();
        wr(PLLCKSELR, 4U << 4);
        wr(PLL1DIVR, (divn - 1U) | (1U << 9));
        wr(CR, HSION | PLL1ON);
        settle();
        wr(CFGR, 3);
    }
    void apb_at_an_eighth()
    {
        wr(CDCFGR1, CDPPRE_DIV8);
        wr(CDCFGR2, CDPPRE1_2_DIV8);
        wr(SRDCFGR, SRDPPRE_DIV8);
    }
    // A fresh start for each case; the board's reports since then.
    void start_case()
    {
        board.reset();
        apb_at_an_eighth();
        told_before_ = board.reports().size();
    }
    std::vector<std::string> reports()
    {
        return {board.reports().begin() + static_cast<std::ptrdiff_t>(told_before_), board.reports().end()};
    }
    vboard::Board board;

private:
    std::size_t told_before_ = 0;
};

// A running PLL keeps its source, reference divider, ranges, output enables and dividers: the
// write is told once and changes nothing. The other PLLs' fields and the fractional part stay
// writable.
TEST_F(ClockRules, ARunningPllIgnoresWritesToItsSettings)
{
    struct Case {
        const char* what;
        uint32_t running;  // CR enables
        uint32_t address, value;
        const char* line;  // nullptr: the write is taken
    };
    const Case cases[] = {
        {"PLL1 dividers", PLL1ON, PLL1DIVR, 0x01010222,
         "RCC PLL1DIVR written while PLL1 is on: ignored (0x01010222 written, 0x01010280 kept)"},
        {"PLL1 reference divider", PLL1ON, PLLCKSELR, 0x02020240,
         "RCC PLLCKSELR written while PLL1 is on: ignored (0x02020240 written, 0x02020200 kept)"},
        {"PLL source, PLL2 on", PLL2ON, PLLCKSELR, 0x02020201,
         "RCC PLLCKSELR written while PLL2 is on: ignored (0x02020201 written, 0x02020200 kept)"},
        {"PLL1 input range", PLL1ON, PLLCFGR, 0x01FF000C,
         "RCC PLLCFGR written while PLL1 is on: ignored (0x01FF000C written, 0x01FF0000 kept)"},
        {"PLL3 output enable", PLL3ON, PLLCFGR, 0x00FF0000,
         "RCC PLLCFGR written while PLL3 is on: ignored (0x00FF0000 written, 0x01FF0000 kept)"},
        {"PLL3 dividers", PLL3ON, PLL3DIVR, 0x31010000,
         "RCC PLL3DIVR written while PLL3 is on: ignored (0x31010000 written, 0x01010280 kept)"},
        {"PLL2 reference divider, PLL1 on", PLL1ON, PLLCKSELR, 0x02005200, nullptr},
        {"PLL2 fields of PLLCFGR, PLL1 on", PLL1ON, PLLCFGR, 0x01F700C0, nullptr},
        {"PLL1 fractional mode", PLL1ON, PLLCFGR, 0x01FF0001, nullptr},
        {"PLL1 fractional part", PLL1ON, PLL1FRACR, 0x8000, nullptr},
        {"PLL1 dividers, PLL1 off", 0, PLL1DIVR, 0x01010222, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        wr(CR, HSION | c.running);
        const uint32_t before = rd(c.address);
        wr(c.address, c.value);
        wr(c.address, c.value);
        if (c.line == nullptr) {
            EXPECT_EQ(rd(c.address), c.value);
            EXPECT_TRUE(reports().empty()) << reports().front();
        } else {
            EXPECT_EQ(rd(c.address), before);
            EXPECT_EQ(reports(), std::vector<std::string>{c.line}) << "told once";
        }
    }
}

// The modulator takes the fractional part when fractional mode is switched on: a new FRACN on a
// running PLL changes nothing until then.
TEST_F(ClockRules, ANewFractionalPartReachesARunningPllWhenFractionalModeIsSwitchedOn)
{
    wr(PLLCFGR, 0x01FF0001);  // PLL1 fractional, FRACN = 0
    system_on_pll1(11);
    EXPECT_EQ(board.clocks().sysclk_hz, 88'000'000U);
    wr(PLL1FRACR, 4096U << 3);
    EXPECT_EQ(board.clocks().sysclk_hz, 88'000'000U);
    wr(PLLCFGR, 0x01FF0000);
    wr(PLLCFGR, 0x01FF0001);
    EXPECT_EQ(board.clocks().sysclk_hz, 92'000'000U);
}

// The enable of the oscillator or PLL the system runs on cannot be cleared: it stays set, told
// once. Once the system has moved to another source it can.
TEST_F(ClockRules, TheClockTheSystemRunsOnCannotBeSwitchedOff)
{
    struct Case {
        const char* what;
        uint32_t sw;       // 0 HSI, 1 CSI, 3 PLL1 from HSI
        uint32_t cleared;  // the enable cleared
        const char* line;
    };
    const Case cases[] = {
        {"HSI as the system clock", 0, HSION,
         "RCC CR: HSION cannot be cleared while HSI drives the system clock; it stays set"},
        {"HSI into PLL1 as the system clock", 3, HSION,
         "RCC CR: HSION cannot be cleared while HSI feeds PLL1, which drives the system clock; it stays set"},
        {"PLL1 as the system clock", 3, PLL1ON,
         "RCC CR: PLL1ON cannot be cleared while PLL1 drives the system clock; it stays set"},
        {"CSI as the system clock", 1, CSION,
         "RCC CR: CSION cannot be cleared while CSI drives the system clock; it stays set"},
        {"HSI while CSI runs the system", 1, HSION, nullptr},
        {"PLL1 while HSI runs the system", 0, PLL1ON, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        wr(PLLCKSELR, 4U << 4);
        wr(PLL1DIVR, 10U | (1U << 9));  // 88 MHz
        const uint32_t all = HSION | CSION | PLL1ON;
        wr(CR, all);
        settle();
        wr(CFGR, c.sw);
        wr(CR, all & ~c.cleared);
        wr(CR, all & ~c.cleared);
        settle();
        if (c.line == nullptr) {
            EXPECT_EQ(rd(CR) & c.cleared, 0U);
            EXPECT_TRUE(reports().empty()) << reports().front();
        } else {
            EXPECT_EQ(rd(CR) & c.cleared, c.cleared);
            EXPECT_EQ(reports(), std::vector<std::string>{c.line}) << "told once";
        }
        EXPECT_EQ((rd(CFGR) >> 3) & 7U, c.sw);
    }
}

// The CPU and AXI/AHB clocks against the voltage scale in effect, and the flash wait states
// against the AXI clock at that scale: one line when a step goes beyond them.
TEST_F(ClockRules, ClocksAndWaitStatesAreHeldToTheVoltageScale)
{
    struct Case {
        const char* what;
        uint32_t vos;
        bool settled;  // VOSRDY awaited before the switch
        uint32_t latency, hpre, divn;
        const char* line;
    };
    const Case cases[] = {
        {"88 MHz at VOS3, 3 wait states", VOS3, true, 3, 0, 11, nullptr},
        {"96 MHz at VOS3", VOS3, true, 7, 0, 12,
         "clocks above what voltage scale VOS3 allows (88 MHz): CPU 96 MHz, AXI/AHB 96 MHz"},
        {"88 MHz at VOS3, 2 wait states", VOS3, true, 2, 0, 11,
         "flash LATENCY 2 too few for the 88 MHz AXI clock at VOS3 (needs 3)"},
        {"160 MHz at VOS2, 4 wait states", VOS2, true, 4, 0, 20, nullptr},
        {"224 MHz at VOS1, 5 wait states", VOS1, true, 5, 0, 28, nullptr},
        {"232 MHz at VOS1", VOS1, true, 7, 0, 29,
         "clocks above what voltage scale VOS1 allows (225 MHz): CPU 232 MHz, AXI/AHB 232 MHz"},
        {"280 MHz at VOS0, 6 wait states", VOS0, true, 6, 0, 35, nullptr},
        {"280 MHz at VOS0, 5 wait states", VOS0, true, 5, 0, 35,
         "flash LATENCY 5 too few for the 280 MHz AXI clock at VOS0 (needs 6)"},
        {"280 MHz before VOS0 is reached", VOS0, false, 7, 0, 35,
         "clocks above what voltage scale VOS3 allows (88 MHz): CPU 280 MHz, AXI/AHB 280 MHz"},
        {"CPU 160 MHz, AXI 80 MHz at VOS2, 2 wait states", VOS2, true, 2, 8, 20, nullptr},
        {"CPU 160 MHz, AXI 80 MHz at VOS2, 1 wait state", VOS2, true, 1, 8, 20,
         "flash LATENCY 1 too few for the 80 MHz AXI clock at VOS2 (needs 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        wr(CDCFGR1, c.hpre | CDPPRE_DIV8);
        wr(ACR, c.latency);
        wr(SRDCR, c.vos);
        if (c.settled) {
            settle();
        }
        wr(PLLCKSELR, 4U << 4);
        wr(PLL1DIVR, (c.divn - 1U) | (1U << 9));
        wr(CR, HSION | PLL1ON);
        board.clock().advance(vboard::PLL_LOCK_INTEGER);
        EXPECT_TRUE(reports().empty()) << reports().front();
        wr(CFGR, 3);
        settle();
        if (c.line == nullptr) {
            EXPECT_TRUE(reports().empty()) << reports().front();
        } else {
            EXPECT_EQ(reports(), std::vector<std::string>{c.line}) << "told once, at the switch";
        }
    }
}

// Lowering the scale or the wait states under a fast clock is told at the write.
TEST_F(ClockRules, LoweringTheScaleOrTheWaitStatesUnderAFastClockIsToldAtOnce)
{
    struct Case {
        const char* what;
        uint32_t address, value;
        const char* line;
    };
    const Case cases[] = {
        {"VOS3 under 280 MHz", SRDCR, VOS3,
         "clocks above what voltage scale VOS3 allows (88 MHz): CPU 280 MHz, AXI/AHB 280 MHz"},
        {"VOS1 under 280 MHz", SRDCR, VOS1,
         "clocks above what voltage scale VOS1 allows (225 MHz): CPU 280 MHz, AXI/AHB 280 MHz"},
        {"3 wait states under 280 MHz", ACR, 0x13,
         "flash LATENCY 3 too few for the 280 MHz AXI clock at VOS0 (needs 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        wr(ACR, 0x17);
        wr(SRDCR, VOS0);
        settle();
        system_on_pll1(35);
        ASSERT_TRUE(reports().empty()) << reports().front();
        wr(c.address, c.value);
        EXPECT_EQ(reports(), std::vector<std::string>{c.line});
    }
}

// APB1-APB4 are held to half of what the scale allows the AHB (never below the 64 MHz that every
// bus runs at from reset), told once until reset.
TEST_F(ClockRules, ABusClockAboveWhatTheScaleAllowsIsToldOnceUntilReset)
{
    struct Case {
        const char* what;
        uint32_t vos, cdcfgr2;
        std::vector<std::string> lines;
    };
    constexpr uint32_t APB1_UNDIVIDED = 6U << 8, APB1_2_UNDIVIDED = 0;
    const std::vector<Case> cases = {
        {"88 MHz at VOS3, APBs at 11 MHz", VOS3, CDPPRE1_2_DIV8, {}},
        {"88 MHz at VOS3, APB1 undivided",
         VOS3,
         APB1_UNDIVIDED,
         {"bus clocks above what voltage scale VOS3 allows (44 MHz): APB1 88 MHz"}},
        {"280 MHz at VOS0, APB1 and APB2 undivided",
         VOS0,
         APB1_2_UNDIVIDED,
         {"bus clocks above what voltage scale VOS0 allows (140 MHz): APB1 280 MHz, APB2 280 MHz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        wr(ACR, 7);
        wr(SRDCR, c.vos);
        settle();
        system_on_pll1(c.vos == VOS0 ? 35 : 11);
        wr(CDCFGR2, c.cdcfgr2);
        wr(CDCFGR2, CDPPRE1_2_DIV8);
        wr(CDCFGR2, c.cdcfgr2);
        EXPECT_EQ(reports(), c.lines) << "told once, though the clock went over twice";
    }
}

// The supply configuration takes one write after power-on; a system reset keeps it. A later
// change is ignored and told once until reset.
TEST(PowerSupply, CR3SupplyBitsAreWrittenOnceAfterPowerOn)
{
    constexpr uint32_t CR3 = vboard::PWR_BASE + vboard::PWR_CR3, LDO_ONLY = 0b010, SMPS_ONLY = 0b100;
    vboard::Board board;
    board.write(CR3, 4, LDO_ONLY);
    board.write(CR3, 4, LDO_ONLY);  // the same again changes nothing: not told
    EXPECT_TRUE(board.reports().empty());
    board.write(CR3, 4, SMPS_ONLY);
    board.write(CR3, 4, SMPS_ONLY);
    EXPECT_EQ(board.read(CR3, 4) & 0x3FU, LDO_ONLY);
    EXPECT_EQ(board.reports(), std::vector<std::string>{"PWR CR3 supply configuration written again after power-on: "
                                                        "ignored (0x02 kept, 0x04 written)"});
    board.reset();
    EXPECT_EQ(board.read(CR3, 4) & 0x3FU, LDO_ONLY) << "a system reset keeps the supply";
    board.write(CR3, 4, SMPS_ONLY);
    EXPECT_EQ(board.read(CR3, 4) & 0x3FU, LDO_ONLY);
    EXPECT_EQ(board.reports().size(), 2U) << "told again after the reset";
}

}  // namespace
