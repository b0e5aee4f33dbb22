/*
 * Runs the firmware's delays against a simulated SysTick and checks how long they last in virtual
 * time. The fixture sets an 88 MHz clock and installs the tick handler; start_ticking then
 * programs the counter directly, so the delay tests do not depend on timebase_start. With the
 * interrupt on, delays are measured by tick_ms, and with it off by wraps of the counter. The last
 * test leaves the firmware out and checks the counter model by itself.
 */
#include <gtest/gtest.h>

#include "firmware/board/clocks_hz.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/cortex_m7/systick.hpp"

namespace {

using namespace expect;

constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, SYST_CVR = 0xE000E018;

// SysTick counting 1 ms periods at 88 MHz, its handler taken by the core.
class TimebaseTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        board.clocks().sysclk_hz = 88'000'000;
        board.clocks_changed();
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, board::systick_handler);
    }
    void TearDown() override
    {
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
        BoardAtReset::TearDown();
    }
    // A period is the reload value plus one, so 87,999 gives 88,000 cycles, 1 ms at 88 MHz.
    // Control value 5 is enable plus processor clock, and 7 adds the interrupt. tick_running is
    // set by hand to agree with that choice, as timebase_start is not called here.
    void start_ticking(bool with_interrupt)
    {
        board.write(SYST_RVR, 4, 87'999);
        board.write(SYST_CVR, 4, 0);
        board.write(SYST_CSR, 4, with_interrupt ? 7U : 5U);
        board::tick_running = with_interrupt ? 1 : 0;
        board.trace().clear();
    }
    static double ms(vboard::Picoseconds ps) { return static_cast<double>(ps) / vboard::PS_PER_MS; }
};

TEST_F(TimebaseTest, StartProgramsAOneMillisecondPeriodAtTheCoreClock)
{
    board::core_clock_hz = 88'000'000;
    board::timebase_start();
    const std::vector<vboard::Access> expected{W(SYST_RVR, 87'999), W(SYST_CVR, 0), W(SYST_CSR, 5),
                                               R(SYST_CSR, 5),      W(SYST_CSR, 7), W8(0xE000ED23, 0)};
    EXPECT_TRUE(sequence_is(board.trace().accesses(), expected));
    EXPECT_EQ(board::tick_running, 1U);
    EXPECT_EQ(board.read(0xE000ED20, 4) >> 24U, 0U);
}

TEST_F(TimebaseTest, DelayEndsAtTheNPlusFirstIncrement)
{
    start_ticking(true);
    for (uint32_t n : {0U, 1U, 2U, 10U, 20U}) {
        const uint32_t ticks_before = board::tick_ms;
        const auto start = board.now();
        board::delay_ms(n);
        EXPECT_EQ(board::tick_ms - ticks_before, n + 1U) << "n = " << n;
        const double took = ms(board.now() - start);
        EXPECT_GT(took, static_cast<double>(n)) << "n = " << n;
        // The first increment can come at any point of the running period, so n + 1 increments
        // take more than n and at most n + 1 ms: for n = 2, between 2 and 3 ms plus the slack.
        EXPECT_LE(took, static_cast<double>(n) + 1.0 + 0.25) << "n = " << n;  // one poll of slack
    }
}

TEST_F(TimebaseTest, DelayAcrossTheWrapOfTheCounterLastsAsLong)
{
    start_ticking(true);
    board::tick_ms = 0xFFFFFFFEU;
    // Three increments are due, 0xFFFFFFFF, 0 and 1. Only an unsigned difference from the start
    // value gets this right; comparing with an end time would fail at the wrap.
    board::delay_ms(2);
    EXPECT_EQ(board::tick_ms, 1U);
}

TEST_F(TimebaseTest, WithoutTheInterruptDelayCountsWrapsOfTheCounter)
{
    start_ticking(false);
    auto& systick = board.get<vboard::SysTick>();
    for (uint32_t n : {0U, 3U}) {
        const uint64_t wraps_before = systick.wraps();
        board::delay_ms(n);
        EXPECT_EQ(systick.wraps() - wraps_before, n + 1U) << "n = " << n;
    }
    EXPECT_EQ(board::tick_ms, 0U);
}

TEST_F(TimebaseTest, BusyWaitCountsNPlusOneWrapsUpToTheLargestCount)
{
    const struct {
        uint32_t n;
        // The extra wrap is left out for 0xFFFFFFFF, where n + 1 would overflow to 0 and give no
        // wait at all.
        uint32_t wraps;
    } cases[] = {{0, 1}, {1, 2}, {1000, 1001}, {0xFFFFFFFEU, 0xFFFFFFFFU}, {0xFFFFFFFFU, 0xFFFFFFFFU}};
    for (const auto& c : cases) {
        EXPECT_EQ(board::busy_wait_wraps(c.n), c.wraps) << "n = " << c.n;
    }
}

TEST_F(TimebaseTest, BusyWaitIgnoresAWrapFromBeforeTheCall)
{
    start_ticking(false);
    board.clock().advance(3 * vboard::PS_PER_MS);  // COUNTFLAG is up
    const auto start = board.now();
    board::busy_wait_ms(0);
    EXPECT_GT(board.now() - start, 900 * vboard::PS_PER_US);  // it waited for a new wrap
}

TEST(SysTickModel, CountsDownAtTheProcessorClockAndFlagsEachZero)
{
    vboard::Board board;
    board.clocks().sysclk_hz = 280'000'000;
    board.clocks_changed();
    board.write(SYST_RVR, 4, 279'999);
    board.write(SYST_CVR, 4, 0);
    board.write(SYST_CSR, 4, 5);
    board.clock().advance(vboard::PS_PER_MS / 2);
    // The first cycle loads 279,999 and the other 139,999 of the half millisecond count it down to
    // 140,000.
    EXPECT_EQ(board.read(SYST_CVR, 4), 140'000U);
    EXPECT_EQ(board.read(SYST_CSR, 4) & (1U << 16), 0U);
    board.clock().advance(vboard::PS_PER_MS / 2 + 4);
    EXPECT_NE(board.read(SYST_CSR, 4) & (1U << 16), 0U);
    EXPECT_EQ(board.read(SYST_CSR, 4) & (1U << 16), 0U);  // the read cleared it
    EXPECT_FALSE(board.exception_pending(vboard::EXCEPTION_SYSTICK));
    board.write(SYST_CSR, 4, 7);
    board.clock().advance(vboard::PS_PER_MS);
    EXPECT_TRUE(board.exception_pending(vboard::EXCEPTION_SYSTICK));
    board.write(SYST_CSR, 4, 0);  // stopped: the value stays
    const uint32_t held = board.read(SYST_CVR, 4);
    board.clock().advance(vboard::PS_PER_MS);
    EXPECT_EQ(board.read(SYST_CVR, 4), held);
}

}  // namespace
