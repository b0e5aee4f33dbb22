/*
 * Runs the firmware's random number driver against the virtual board's RNG and judges it by the
 * register accesses it makes and the words it returns. The fixture supplies the clocks, so a test
 * can start the generator directly and study reading apart from initialisation. Words come first
 * from a list the test gives, then from a seeded source, which makes results repeatable. The trace
 * is cleared after preparation, so that the accesses examined are the driver's own. Other tests
 * take away a clock or hold the conditioning reset to see that no word appears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/board/rcc.hpp"
#include "firmware/board/rng.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/peripherals/rng.hpp"

namespace {

using namespace expect;

constexpr uint32_t RNG_CR = 0x48021800, RNG_SR = 0x48021804, RNG_DR = 0x48021808;

class RngTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        support::enable_peripheral_clocks(board);
        // The kernel clock is given straight to the clock model, so tests of reading need no PLL
        // set up. With 0 here no word becomes ready, as a test below shows.
        board.clocks().rng_kernel_hz = 11'000'000;
        board.clocks_changed();
    }
    // The RNG's clock enable taken away again as soon as it is set: every half access step the
    // bit is cleared in the RCC, as if the enable were missing.
    void keep_rng_clock_off()
    {
        constexpr uint32_t RNGEN_CLOCK = 1U << 6;
        auto& rcc = board.get<vboard::Rcc>();
        rcc.poke(vboard::RCC_AHB2ENR, rcc.peek(vboard::RCC_AHB2ENR) & ~RNGEN_CLOCK);
        // Schedules itself again each time, so the enable bit is cleared however late the driver
        // sets it. The first call, made by the test, starts the chain.
        board.clock().schedule_at(board.now() + vboard::PS_PER_US / 2, [this] { keep_rng_clock_off(); });
    }
    // Sets RNGEN alone, without the driver's initialisation, then drops that write from the trace
    // so that index 0 is the first access of rng_read.
    void generator_on()
    {
        board.write(RNG_CR, 4, 1U << 2);
        board.trace().clear();
    }
};

TEST_F(RngTest, InitSelectsTheKernelClockResetsClocksAndStartsTheGenerator)
{
    constexpr uint32_t CDCCIP2R = board::rcc::CDCCIP2R.address, AHB2RSTR = board::rcc::AHB2RSTR.address,
                       AHB2ENR = board::rcc::AHB2ENR.address;
    // This sets bits 2, 5 and 20 to 23. The last three writes are compared as whole values below,
    // so a leftover bit carried into them would show.
    board.write(RNG_CR, 4, 0x00F00024);  // left running from before: the reset pulse clears it
    board.trace().clear();
    board::rng_init();
    const auto w = writes(board.trace().accesses());
    const std::vector<uint32_t> order{CDCCIP2R, AHB2RSTR, AHB2RSTR, AHB2ENR, RNG_CR, RNG_CR, RNG_CR};
    ASSERT_EQ(w.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(w[i].address, order[i]) << "write #" << i;
    }
    // Only the two-bit field is compared: 0x100 shifted right by 8 gives 1, whatever the
    // register's other fields hold.
    EXPECT_EQ((w[0].value >> 8) & 3U, 1U);       // RNGSEL: PLL1 Q
    EXPECT_EQ(w[1].value & (1U << 6), 1U << 6);  // RNGRST set
    EXPECT_EQ(w[2].value & (1U << 6), 0U);       // and cleared
    EXPECT_EQ(w[4].value, 1U << 30);             // clock-error detection on, CONDRST set, in one write
    EXPECT_EQ(w[5].value, 0U);                   // CONDRST cleared
    EXPECT_EQ(w[6].value, 1U << 2);              // RNGEN
    // The enable is read back after being set, which gives the clock time to arrive before the
    // first access to the RNG.
    EXPECT_TRUE(contains_in_order(board.trace().accesses(), {W(AHB2ENR, w[3].value), R(AHB2ENR, w[3].value)}));
}

TEST_F(RngTest, EachReadWaitsForItsOwnWordAndReturnsItWhole)
{
    // All ones would reveal a lost bit; the small second word would reveal bits or a whole word
    // left over from the first read.
    board.get<vboard::Rng>().set_words({0xFFFFFFFFU, 0x00000007U});
    generator_on();
    EXPECT_EQ(board::rng_read(), 0xFFFFFFFFU);
    EXPECT_EQ(board::rng_read(), 0x00000007U);
    // Each DR read comes after an SR read that showed DRDY.
    const auto& accesses = board.trace().accesses();
    unsigned data_reads = 0;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        if (accesses[i].address == RNG_DR) {
            ++data_reads;
            ASSERT_GT(i, 0U);
            EXPECT_EQ(accesses[i - 1].address, RNG_SR);
            EXPECT_EQ(accesses[i - 1].value & 1U, 1U);
        }
    }
    EXPECT_EQ(data_reads, 2U);
    // Two words need at least four accesses, a status and a data read for each. More than four
    // means that a status read found no word ready and was repeated.
    EXPECT_GT(accesses.size(), 4U);  // the second word was not ready at once
}

TEST_F(RngTest, AfterTheGivenWordsTheSeededSourceGoesOnAndRepeats)
{
    auto words_after = [this](uint64_t seed) {
        board.get<vboard::Rng>().set_words({1, 2});
        board.get<vboard::Rng>().set_seed(seed);
        generator_on();
        std::vector<uint32_t> out;
        for (int i = 0; i < 4; ++i) {
            out.push_back(board::rng_read());
        }
        return out;
    };
    const auto first = words_after(5);
    EXPECT_EQ(first[0], 1U);
    EXPECT_EQ(first[1], 2U);
    EXPECT_NE(first[2], first[3]);
    EXPECT_EQ(words_after(5), first);
    // Both runs begin with the given words 1 and 2, so the difference must lie in the last two,
    // which come from the seed.
    EXPECT_NE(words_after(6), first);
}

TEST_F(RngTest, NoWordWithoutKernelClockOrWhileConditioningIsReset)
{
    // RNGEN is set but CONDRST is held: a full millisecond brings no word. Releasing CONDRST
    // below, with the same wait, does.
    board.write(RNG_CR, 4, (1U << 2) | (1U << 30));
    board.clock().advance(vboard::PS_PER_MS);
    EXPECT_EQ(board.read(RNG_SR, 4) & 1U, 0U);
    board.write(RNG_CR, 4, 1U << 2);
    board.clock().advance(vboard::PS_PER_MS);
    EXPECT_EQ(board.read(RNG_SR, 4) & 1U, 1U);
    // The last status read showed DRDY and no data was taken since, yet stopping the kernel clock
    // makes the flag read 0.
    board.clocks().rng_kernel_hz = 0;
    EXPECT_EQ(board.read(RNG_SR, 4) & 1U, 0U);
}

TEST_F(RngTest, InitWithoutItsClockIsReportedOnceAndLeavesTheGeneratorOff)
{
    // Must start before rng_init, so that the enable is already being cleared when the driver sets
    // it.
    keep_rng_clock_off();
    board::rng_init();
    const std::vector<std::string> expected{
        "RNG accessed while its clock is off (RCC AHB2ENR bit 6 clear): read 0x48021800"};
    EXPECT_EQ(board.reports(), expected);
    EXPECT_EQ(board.get<vboard::Rng>().peek(vboard::RNG_CR), 0U) << "neither the configuration nor RNGEN arrived";
}

}  // namespace
