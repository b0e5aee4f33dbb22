/*
 * Checks the registers of the system blocks by plain bus accesses: the clock controller, power and
 * flash settings, the SCB, the NVIC and the device identification. Time passes only when a test
 * advances the board's clock, so a test writes a setting, advances by a start-up time and then
 * reads the flag or the derived frequency. Clock tests keep to the order the hardware needs: a
 * source is started before the system is switched to it, and the system leaves a source before
 * that source is stopped. Tests that loop over cases reset the shared board at the start of each
 * case.
 */
#include <gtest/gtest.h>

#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/cortex_m7/scb.hpp"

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

// Each oscillator and PLL is ready its start-up time after its enable and stops at once; a new
// voltage scale and a new flash latency take their time too.
TEST_F(SystemModels, ReadyFlagsRiseTheirStartUpTimeAfterTheWriteAndFallAtOnce)
{
    constexpr uint32_t HSION = 1U << 0, CSION = 1U << 7, PWR_SRDCR = vboard::PWR_BASE + vboard::PWR_SRDCR;
    struct Case {
        const char* what;
        // `on` and `off` are whole register values, not masks, so they also carry the bits that
        // must stay set. The flag may sit in another register than the enable, as in the row for
        // CSR1.
        uint32_t address, on, off, ready_address, ready_mask, ready;
        vboard::Picoseconds after;
    };
    const uint32_t cr = RCC + vboard::RCC_CR, csr = RCC + vboard::RCC_CSR;
    // The other CR rows keep HSION in both values, because the system runs on HSI after reset. The
    // HSI row alone clears it, and keeps CSI running in its place.
    const Case cases[] = {
        {"HSI", cr, HSION | CSION, CSION, cr, 1U << 2, 1U << 2, vboard::HSI_STARTUP},
        {"CSI", cr, HSION | CSION, HSION, cr, 1U << 8, 1U << 8, vboard::CSI_STARTUP},
        {"HSI48", cr, HSION | (1U << 12), HSION, cr, 1U << 13, 1U << 13, vboard::HSI48_STARTUP},
        {"HSE", cr, HSION | (1U << 16), HSION, cr, 1U << 17, 1U << 17, vboard::HSE_STARTUP},
        {"PLL1", cr, HSION | (1U << 24), HSION, cr, 1U << 25, 1U << 25, vboard::PLL_LOCK_INTEGER},
        {"PLL2", cr, HSION | (1U << 26), HSION, cr, 1U << 27, 1U << 27, vboard::PLL_LOCK_INTEGER},
        {"PLL3", cr, HSION | (1U << 28), HSION, cr, 1U << 29, 1U << 29, vboard::PLL_LOCK_INTEGER},
        {"LSI", csr, 1U << 0, 0, csr, 1U << 1, 1U << 1, vboard::LSI_STARTUP},
        {"VOS0", PWR_SRDCR, 0xC000, 0, PWR_SRDCR, 1U << 13, 1U << 13, vboard::VOLTAGE_SCALE_SETTLING},
        {"VOS0 active", PWR_SRDCR, 0xC000, 0, vboard::PWR_BASE + vboard::PWR_CSR1, 0xE000, 0xE000,
         vboard::VOLTAGE_SCALE_SETTLING},
        // Four AXI clock cycles at 64 MHz.
        {"flash LATENCY 7", vboard::FLASH_BASE, 0x17, 0x13, vboard::FLASH_BASE, 0xF, 7, 62'500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.reset();
        // True for the HSI row alone. CSI must be ready before the switch, or the system would
        // still be on HSI when HSI is told to stop.
        if (c.address == cr && (c.off & HSION) == 0) {
            wr(cr, HSION | CSION);
            board.clock().advance(vboard::CSI_STARTUP);
            wr(RCC + vboard::RCC_CFGR, 1);  // the system clock from CSI, so that HSI may stop
        }
        // The off state is given a millisecond to settle, so that the time measured below starts
        // at the `on` write.
        wr(c.address, c.off);
        board.clock().advance(vboard::PS_PER_MS);
        wr(c.address, c.on);
        // The edge is checked to one picosecond: flash latency must not read 7 after 62,499 ps and
        // must read 7 after 62,500 ps.
        board.clock().advance(c.after - 1);
        EXPECT_NE(rd(c.ready_address) & c.ready_mask, c.ready) << "ready too early";
        board.clock().advance(1);
        EXPECT_EQ(rd(c.ready_address) & c.ready_mask, c.ready);
        // Voltage scale and latency are settings rather than sources that stop, so they are left
        // out. The flag is written as 1 with both values: if it could be written, it would still
        // read 1 after the enable is cleared.
        if (c.address == cr || c.address == csr) {
            wr(c.address, c.on | c.ready);  // a ready flag cannot be written
            wr(c.address, c.off | c.ready);
            EXPECT_EQ(rd(c.address) & c.ready, 0U) << "stops at once";
        }
    }
}

// SWS shows the source the system runs on: a switch to a source not yet ready waits for it.
TEST_F(SystemModels, TheSystemClockSwitchWaitsForItsSourceToBeReady)
{
    const uint32_t cfgr = RCC + vboard::RCC_CFGR;
    // SW, the request, is in bits 2:0 and SWS, the source in use, in bits 5:3. The values used
    // here are 0 for HSI, 1 for CSI and 3 for PLL1.
    auto sws = [&] { return (rd(cfgr) >> 3) & 7U; };
    // The divider fields hold one less than their factor: 9 multiplies by 10, and the 1 at bit 9
    // divides P by 2. The 2 MHz is HSI's 64 MHz through the reset divider of 32.
    wr(RCC + vboard::RCC_PLL1DIVR, 0x01010200 | 9);  // 2 MHz x 10 / 2: 10 MHz
    // CSI and PLL1 start together. The check that SWS stays 1 after PLL1 is requested therefore
    // needs CSI_STARTUP to be shorter than PLL_LOCK_INTEGER.
    wr(RCC + vboard::RCC_CR, (1U << 0) | (1U << 7) | (1U << 24));
    wr(cfgr, 1);
    EXPECT_EQ(sws(), 0U);
    board.clock().advance(vboard::CSI_STARTUP);
    EXPECT_EQ(sws(), 1U);
    EXPECT_EQ(board.clocks().sysclk_hz, 4'000'000U);
    wr(cfgr, 3);
    EXPECT_EQ(sws(), 1U);
    board.clock().advance(vboard::PLL_LOCK_INTEGER);
    EXPECT_EQ(sws(), 3U);
    EXPECT_EQ(board.clocks().sysclk_hz, 10'000'000U);
    // HSI was never stopped, so this switch takes effect without any time passing.
    wr(cfgr, 0);
    EXPECT_EQ(sws(), 0U);
    EXPECT_EQ(board.clocks().sysclk_hz, 64'000'000U);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
}

// PLL1 from HSI / 4 = 16 MHz, x (DIVN + FRACN / 8192), with P as the system clock.
TEST_F(SystemModels, RccDerivesTheSystemClockFromWhatIsWritten)
{
    struct Case {
        const char* what;
        uint32_t divn, fracn, fracen, cdcfgr1, hsidiv;
        uint64_t sysclk, hclk;
    };
    // DIVN 10 multiplies by 11: 16 MHz x 11 / 2 is 88 MHz, and with 4096 / 8192 added 16 x 11.5 /
    // 2 is 92 MHz. In CDCFGR1, 0x809 has 8 in bits 11:8 (CPU / 2) and 9 in bits 3:0 (AHB / 4): 88,
    // 44, then 11 MHz. sysclk is counted after the CPU prescaler.
    const Case cases[] = {{"integer", 10, 0, 0, 0, 0, 88'000'000, 88'000'000},
                          {"fractional part ignored while fractional mode is off", 10, 4096, 0, 0, 0, 88'000'000,
                           88'000'000},
                          {"fractional half", 10, 4096, 1, 0, 0, 92'000'000, 92'000'000},
                          {"AHB / 2", 10, 0, 1, 0x8, 0, 88'000'000, 44'000'000},
                          {"CPU / 2, then AHB / 4", 10, 0, 1, 0x809, 0, 44'000'000, 11'000'000},
                          {"HSI / 2 into the PLL", 10, 0, 1, 0, 1, 44'000'000, 44'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.reset();
        wr(RCC + vboard::RCC_CR, 1U | (c.hsidiv << 3));
        wr(RCC + vboard::RCC_PLLCKSELR, 4U << 4);
        // Bit 16 enables the P output, without which the system clock would have no source to
        // switch to. Bit 0 makes the fraction count.
        wr(RCC + vboard::RCC_PLLCFGR, (1U << 16) | c.fracen);
        wr(RCC + vboard::RCC_PLL1DIVR, c.divn | (1U << 9));
        wr(RCC + vboard::RCC_PLL1FRACR, c.fracn << 3);
        wr(RCC + vboard::RCC_CDCFGR1, c.cdcfgr1);
        // PLL1 is switched on after its dividers are written, since the hardware takes them only
        // while the PLL is off.
        wr(RCC + vboard::RCC_CR, 1U | (c.hsidiv << 3) | (1U << 24));
        board.clock().advance(vboard::PLL_LOCK_FRACTIONAL);
        wr(RCC + vboard::RCC_CFGR, 3);
        EXPECT_EQ(board.clocks().sysclk_hz, c.sysclk);
        EXPECT_EQ(board.clocks().hclk_hz, c.hclk);
    }
    // The system has to leave PLL1 before PLL1 can be stopped by the next write.
    wr(RCC + vboard::RCC_CFGR, 0);
    wr(RCC + vboard::RCC_CR, 1U);  // PLL1 off once the system runs on HSI: its outputs stop
    EXPECT_EQ(board.clocks().pll1_p_hz, 0U);
    EXPECT_EQ(board.clocks().sysclk_hz, 64'000'000U);
}

TEST_F(SystemModels, RccResetBitPutsThatPeripheralBackToItsResetState)
{
    const uint32_t moder_c = vboard::GPIOC_BASE + vboard::GPIO_MODER, moder_d = vboard::GPIOD_BASE + vboard::GPIO_MODER;
    // The reset value is read from the port, so the test does not depend on which pins start in
    // which mode.
    const uint32_t reset_c = rd(moder_c);
    wr(moder_c, 0x55555555);
    wr(moder_d, 0x55555555);
    wr(RCC + vboard::RCC_AHB4RSTR, 1U << 2);  // GPIOC only
    // The bit is a level, not a pulse: the port stays in reset until it is cleared.
    wr(RCC + vboard::RCC_AHB4RSTR, 0);
    EXPECT_EQ(rd(moder_c), reset_c);
    EXPECT_EQ(rd(moder_d), 0x55555555U);
}

TEST_F(SystemModels, AircrNeedsItsKeyAndResetsTheBoardOnRequest)
{
    const uint32_t aircr = SCB + vboard::SCB_AIRCR;
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    // The value also asks for PRIGROUP 3 and a system reset (bit 2), so the checks below show that
    // neither got through. The register reads back 0xFA05 in its upper half, not the key 0x05FA.
    wr(aircr, 0x12340304);  // wrong key: ignored, and reported once
    wr(aircr, 0x00000004);
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    EXPECT_FALSE(board.reset_requested());
    ASSERT_EQ(board.reports().size(), 1U);
    EXPECT_EQ(board.reports().front(), "SCB AIRCR written without the key 0x05FA: ignored (0x12340304 written)");
    wr(aircr, 0x05FA0500);
    EXPECT_EQ(rd(aircr), 0xFA050500U);
    EXPECT_FALSE(board.reset_requested());
    wr(aircr, 0x05FA0504);
    // The write only raises a request. The board goes on until reset() is called, which also
    // clears the request and PRIGROUP.
    EXPECT_TRUE(board.reset_requested());
    board.reset();
    EXPECT_EQ(rd(aircr), 0xFA050000U);
    EXPECT_FALSE(board.reset_requested());
}

// Level-1 caches of this chip: 16 KiB each with 32-byte lines; the data cache has four ways
// (128 sets), the instruction cache two (256 sets).
TEST_F(SystemModels, CacheIdentificationShowsTheSelectedCache)
{
    struct Geometry {
        uint32_t csselr, sets, ways;
    };
    for (const Geometry& cache : {Geometry{0U, 128U, 4U}, Geometry{1U, 256U, 2U}}) {
        wr(SCB + vboard::SCB_CSSELR, cache.csselr);
        const uint32_t ccsidr = rd(SCB + vboard::SCB_CCSIDR);
        // Sets and ways are stored less one, and the line size as a power of two over 16 bytes: 1
        // gives 32. For the data cache 128 x 4 x 32 is 16 KiB.
        const uint32_t sets = ((ccsidr >> 13) & 0x7FFF) + 1, ways = ((ccsidr >> 3) & 0x3FF) + 1;
        const uint32_t line_bytes = 16U << (ccsidr & 7U);
        EXPECT_EQ(sets, cache.sets) << "CSSELR " << cache.csselr;
        EXPECT_EQ(ways, cache.ways) << "CSSELR " << cache.csselr;
        EXPECT_EQ(line_bytes, 32U);
        EXPECT_EQ(sets * ways * line_bytes, 16U * 1024U);
    }
    EXPECT_EQ(rd(SCB + vboard::SCB_CCR) & (vboard::SCB_CCR_IC | vboard::SCB_CCR_DC), 0U);
    wr(SCB + vboard::SCB_CCR, rd(SCB + vboard::SCB_CCR) | vboard::SCB_CCR_IC | vboard::SCB_CCR_DC);
    EXPECT_EQ(rd(SCB + vboard::SCB_CCR) & 0x30000U, 0x30000U);
}

TEST_F(SystemModels, SystemHandlerPrioritiesTakeBytesWithFourImplementedBits)
{
    // The address is the top byte of SHPR3. Its upper four bits are kept, so 0xFF reads back as
    // 0xF0.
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
    board.reset();
    // The revision fills the upper half, 0x2001 over the device number 0x480, and must survive the
    // reset.
    EXPECT_EQ(rd(0x5C001000), 0x20010480U);
    EXPECT_THROW(wr(0x5C001000, 0), vboard::BusFault);
}

}  // namespace
