#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "firmware/app/palette.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

TEST(SineTable, EveryEntryIsTheRoundedSineBitForBit)
{
    const auto& expected = reference::sine_table();
    ASSERT_EQ(app::SINE_TABLE_SIZE, expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(std::bit_cast<uint32_t>(app::sine_table[n]), std::bit_cast<uint32_t>(expected[n])) << "entry " << n;
    }
}

TEST(SineTable, QuarterTurnsAndTheSignedZeros)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(app::sine_table[0]), 0x00000000U);
    EXPECT_EQ(app::sine_table[128], 1.0F);
    EXPECT_EQ(std::bit_cast<uint32_t>(app::sine_table[256]), 0x00000000U);
    EXPECT_EQ(app::sine_table[384], -1.0F);
    EXPECT_EQ(std::bit_cast<uint32_t>(app::sine_table[512]), 0x80000000U);  // negative zero
}

TEST(FastSinCos, AtZero)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(app::fast_sin(0.0F)), 0x00000000U);
    EXPECT_EQ(app::fast_cos(0.0F), 1.0F);
    EXPECT_EQ(std::bit_cast<uint32_t>(app::TURN_SCALE), std::bit_cast<uint32_t>(0.15915494F));
}

// The largest x whose turn value is exactly `turns`, searched around turns / scale.
float argument_with_turns(float turns)
{
    float x = turns / app::TURN_SCALE;
    for (int step = 0; step < 64; ++step, x = std::nextafter(x, 0.0F)) {
        for (float candidate : {x, std::nextafter(x, -INFINITY)}) {
            if (candidate * app::TURN_SCALE == turns) {
                return candidate;
            }
        }
    }
    return NAN;
}

// A whole negative turn lands one below the truncation, on a fraction of exactly 1.0, and wraps
// to the start of the table instead of reading past its end.
TEST(FastSinCos, WholeNegativeTurnWrapsToTheStartOfTheTable)
{
    for (float turns : {-1.0F, -2.0F, -5.0F}) {
        SCOPED_TRACE(turns);
        const float x = argument_with_turns(turns);
        ASSERT_FALSE(std::isnan(x));
        EXPECT_EQ(std::bit_cast<uint32_t>(app::fast_sin(x)), std::bit_cast<uint32_t>(app::sine_table[0]));
    }
    const float x = argument_with_turns(-1.25F);  // cosine: a quarter turn more is -1.0
    ASSERT_FALSE(std::isnan(x));
    EXPECT_EQ(std::bit_cast<uint32_t>(app::fast_cos(x)), std::bit_cast<uint32_t>(app::sine_table[0]));
}

TEST(FastSinCos, FollowTheSineCoarsely)
{
    for (float x = -7.0F; x <= 7.0F; x += 0.25F) {
        EXPECT_NEAR(app::fast_sin(x), std::sin(x), 1e-4) << x;
        EXPECT_NEAR(app::fast_cos(x), std::cos(x), 1e-4) << x;
    }
}

}  // namespace
