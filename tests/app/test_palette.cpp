/*
 * Checks how a count becomes a 16-bit pixel under a palette, and how three random words become
 * that palette's coefficients. Pixels are compared with fixed values and an independent reference;
 * only the seeding test draws its words through the scripted generator.
 */
#include <gtest/gtest.h>

#include "firmware/app/palette.hpp"
#include "firmware/app/palette_seed.hpp"
#include "tests/app/board_doubles.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

constexpr app::Palette ONES{1.0F, 1.0F, 1.0F};
// The ends of the seeded range: remainder 0 gives this palette, remainder 199 the next, as in red
// 0.3 + 1.99 = 2.29.
constexpr app::Palette LOWEST{0.3F, 0.5F, 0.5F};
constexpr app::Palette HIGHEST{2.29F, 2.49F, 2.49F};

TEST(PaletteColour, WorkedExamples)
{
    const struct {
        app::Palette palette;
        int32_t k;
        uint16_t pixel;
    } cases[] = {
        {ONES, 1, 0x0020},  {ONES, 46, 0x0020},   {ONES, 2, 0x08A1},
        {ONES, 10, 0x62C6}, {LOWEST, 44, 0xFC2F},  // negative red and green packed unmasked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::palette_colour(c.k, c.palette), c.pixel) << "k " << c.k;
    }
}

TEST(PaletteColour, WrapsOfTheCount)
{
    for (const app::Palette& p : {ONES, LOWEST, HIGHEST, app::Palette{1.37F, 0.81F, 2.02F}}) {
        EXPECT_EQ(app::palette_colour(0, p), 0x0000);
        EXPECT_EQ(app::palette_colour(45, p), 0x0000);
        EXPECT_EQ(app::palette_colour(46, p), app::palette_colour(1, p));
    }
}

TEST(PaletteColour, EveryCountMatchesTheReference)
{
    for (const app::Palette& p : {ONES, LOWEST, HIGHEST}) {
        // Runs to 46, the count of a point that never escapes, so the wrap past 45 is compared
        // too.
        for (int32_t k = 0; k <= 46; ++k) {
            EXPECT_EQ(app::palette_colour(k, p), reference::colour_of(k, {p.red, p.green, p.blue})) << "k " << k;
        }
    }
}

TEST(PaletteSeed, WordsToCoefficients)
{
    // Each word adds its remainder by 200, in hundredths, to 0.3 for red or 0.5 for green and
    // blue: 401 leaves 1, so green is 0.51.
    const struct {
        uint32_t words[3];
        app::Palette palette;
    } cases[] = {
        {{0, 0, 199}, {0.3F, 0.5F, 2.49F}},
        {{199, 199, 0}, {2.29F, 2.49F, 0.5F}},
        {{200, 401, 0xFFFFFFFF}, {0.3F, 0.51F, 1.45F}},  // 0xFFFFFFFF % 200 = 95
        {{0x12345678, 0x9ABCDEF0, 123456789}, {1.26F, 1.54F, 2.39F}},
    };
    for (const auto& c : cases) {
        const app::Palette p = app::palette_from_words(c.words[0], c.words[1], c.words[2]);
        EXPECT_EQ(p.red, c.palette.red) << c.words[0];
        EXPECT_EQ(p.green, c.palette.green) << c.words[1];
        EXPECT_EQ(p.blue, c.palette.blue) << c.words[2];
    }
}

TEST(PaletteSeed, ReadsRedThenGreenThenBlue)
{
    // Three different remainders, so a swapped reading order would change the coefficients.
    doubles::script_rng({199, 0, 100});
    app::Palette p{};
    app::palette_seed(p);
    EXPECT_EQ(doubles::rng_reads(), 3U);
    EXPECT_EQ(p.red, 2.29F);
    EXPECT_EQ(p.green, 0.5F);
    EXPECT_EQ(p.blue, 1.5F);
}

}  // namespace
