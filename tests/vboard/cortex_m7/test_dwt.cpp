// The cycle counter of the DWT as the core and a debugger see it: it counts processor clock
// cycles only while DEMCR.TRCENA and CTRL.CYCCNTENA are set, the core's writes to the unit are
// ignored until LAR is given the key, reads never are, and a debugger's writes pass the lock.
#include <gtest/gtest.h>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/demcr.hpp"
#include "vboard/cortex_m7/dwt.hpp"
#include "vboard/machine/address_map.hpp"

namespace {

constexpr uint32_t DEMCR = vboard::DEMCR_BASE;
constexpr uint32_t CTRL = vboard::DWT_BASE + vboard::DWT_CTRL_OFFSET;
constexpr uint32_t CYCCNT = vboard::DWT_BASE + vboard::DWT_CYCCNT_OFFSET;
constexpr uint32_t LAR = vboard::DWT_BASE + vboard::DWT_LAR_OFFSET;
constexpr uint32_t LSR = vboard::DWT_BASE + vboard::DWT_LSR_OFFSET;
constexpr uint32_t NUMCOMP_FOUR = 0x40000000;
constexpr uint32_t LOCK_IMPLEMENTED = 1, LOCKED = 3;
constexpr uint64_t RESET_CLOCK_HZ = 64'000'000;
constexpr uint64_t CYCLES_PER_MS = RESET_CLOCK_HZ / 1000;

class DwtTest : public ::testing::Test {
protected:
    uint32_t rd(uint32_t address) { return board.read(address, 4); }
    void wr(uint32_t address, uint32_t value) { board.write(address, 4, value); }
    void one_ms() { board.clock().advance(vboard::PS_PER_MS); }
    vboard::Dwt& dwt() { return *dynamic_cast<vboard::Dwt*>(board.model_at(vboard::DWT_BASE)); }
    vboard::Board board;
};

TEST_F(DwtTest, TheCoresWritesAreIgnoredUntilTheKeyAndReadsNeverAre)
{
    EXPECT_EQ(rd(LSR), LOCKED);
    wr(DEMCR, vboard::DEMCR_TRCENA);  // DEMCR has no lock
    EXPECT_EQ(rd(DEMCR), vboard::DEMCR_TRCENA);
    wr(CTRL, vboard::DWT_CTRL_CYCCNTENA);
    wr(CYCCNT, 1234);
    wr(CTRL, vboard::DWT_CTRL_CYCCNTENA);
    one_ms();
    EXPECT_EQ(rd(CTRL), NUMCOMP_FOUR);
    EXPECT_EQ(rd(CYCCNT), 0U);
    ASSERT_EQ(board.reports().size(), 1U);
    EXPECT_EQ(board.reports().front(),
              "DWT CTRL written while the unit is locked (LAR not given 0xC5ACCE55): ignored (0x00000001 written)");

    wr(LAR, 0x12345678);  // not the key: still locked
    EXPECT_EQ(rd(LSR), LOCKED);
    wr(LAR, vboard::DWT_LAR_KEY);
    EXPECT_EQ(rd(LSR), LOCK_IMPLEMENTED);
    EXPECT_EQ(rd(LAR), 0U);  // write-only
    wr(CTRL, vboard::DWT_CTRL_CYCCNTENA);
    one_ms();
    EXPECT_EQ(rd(CYCCNT), CYCLES_PER_MS);

    wr(LAR, 0);  // locked again: the counter runs on, a write to it is lost, a read shows it
    wr(CYCCNT, 0);
    one_ms();
    EXPECT_EQ(rd(CYCCNT), 2 * CYCLES_PER_MS);
}

// It counts only while both enables are set, from the value it stopped at.
TEST_F(DwtTest, CountsWhileTraceAndTheCounterAreEnabled)
{
    wr(LAR, vboard::DWT_LAR_KEY);
    const struct {
        uint32_t demcr;
        uint32_t ctrl;
        uint64_t counted;  // in the next millisecond
    } steps[] = {
        {0, vboard::DWT_CTRL_CYCCNTENA, 0},
        {vboard::DEMCR_TRCENA, 0, 0},
        {vboard::DEMCR_TRCENA, vboard::DWT_CTRL_CYCCNTENA, CYCLES_PER_MS},
        {0, vboard::DWT_CTRL_CYCCNTENA, 0},
        {vboard::DEMCR_TRCENA, vboard::DWT_CTRL_CYCCNTENA, CYCLES_PER_MS},
    };
    uint64_t expected = 0;
    for (const auto& s : steps) {
        wr(DEMCR, s.demcr);
        wr(CTRL, s.ctrl);
        one_ms();
        expected += s.counted;
        EXPECT_EQ(rd(CYCCNT), expected) << s.demcr << ' ' << s.ctrl;
    }
    EXPECT_TRUE(board.reports().empty());
}

// A debugger writes through the debug access port: the lock is the core's alone. The unit and
// DEMCR are in the debug domain, which a system reset leaves alone.
TEST_F(DwtTest, ADebuggersWritesPassTheLockAndASystemResetKeepsTheUnit)
{
    wr(DEMCR, vboard::DEMCR_TRCENA);
    dwt().debugger_write(vboard::DWT_CYCCNT_OFFSET, 100);
    dwt().debugger_write(vboard::DWT_CTRL_OFFSET, vboard::DWT_CTRL_CYCCNTENA);
    EXPECT_EQ(rd(LSR), LOCKED);
    one_ms();
    EXPECT_EQ(rd(CYCCNT), 100 + CYCLES_PER_MS);
    board.reset();
    one_ms();
    EXPECT_EQ(rd(DEMCR), vboard::DEMCR_TRCENA);
    EXPECT_EQ(rd(CYCCNT), 100 + (2 * CYCLES_PER_MS));
    EXPECT_TRUE(board.reports().empty());
}

}  // namespace
