// The cycle counter counts only when the firmware does all three steps: TRCENA (a debugger sets
// it on its own, so a firmware without it counts only with a probe attached), the lock's key (the
// M7's DWT ignores the core's writes while locked) and CYCCNTENA.
#include <gtest/gtest.h>

#include "firmware/board/cycle_counter.hpp"
#include "firmware/board/dcb.hpp"
#include "firmware/board/dwt.hpp"
#include "firmware/board/reg.hpp"
#include "tests/support/board_fixture.hpp"

namespace {

class CycleCounter : public BoardAtReset {};

TEST_F(CycleCounter, CountsOnceInitialisedAndNotWhenAStepIsLeftOut)
{
    const struct {
        const char* name;
        bool trace_enable;
        bool unlock;
        const char* report;  // empty: none
    } cases[] = {
        {"all three steps", true, true, ""},
        {"no unlock", true, false,
         "DWT CTRL written while the unit is locked (LAR not given 0xC5ACCE55): ignored (0x40000001 written)"},
        {"no TRCENA", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vboard::Board fresh;
        host::bind(&fresh);
        if (c.trace_enable) {
            reg::set_bits(board::dcb::DEMCR, board::dcb::DEMCR_TRCENA.mask());
        }
        if (c.unlock) {
            reg::write32(board::dwt::LAR, board::dwt::LAR_KEY);
        }
        reg::set_bits(board::dwt::CTRL, board::dwt::CTRL_CYCCNTENA.mask());
        const uint32_t first = board::cycle_count();
        const uint32_t second = board::cycle_count();
        const bool counts = c.trace_enable && c.unlock;
        EXPECT_EQ(second > first, counts);
        if (!counts) {
            EXPECT_EQ(second, 0U);
        }
        if (*c.report == '\0') {
            EXPECT_TRUE(fresh.reports().empty());
        } else {
            ASSERT_EQ(fresh.reports().size(), 1U);
            EXPECT_EQ(fresh.reports().front(), c.report);
        }
    }
    host::bind(&board);
}

// The firmware's own step: the counter runs at the core clock, every access letting time pass.
TEST_F(CycleCounter, InitStartsTheCounter)
{
    board::cycle_counter_init();
    const uint32_t first = board::cycle_count();
    EXPECT_GT(board::cycle_count(), first);
    EXPECT_TRUE(board.reports().empty());
}

}  // namespace
