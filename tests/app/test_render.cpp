#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "firmware/app/palette_seed.hpp"
#include "firmware/app/render.hpp"
#include "tests/app/board_doubles.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

constexpr uint32_t COLUMNS = 320;
constexpr uint32_t ROWS = 240;
constexpr uint16_t UNTOUCHED = 0xA5A5;

TEST(EscapeCount, WorkedExamples)
{
    const struct {
        float cr, ci;
        int32_t count;
    } cases[] = {
        {0.0F, 0.0F, 46},      // stays at 0
        {10.0F, 10.0F, 0},     // first sum 20
        {8.5F, 8.5F, 1},       // first sum exactly 17.0 does not escape
        {-17.0F, 0.0F, 1},     // first sum exactly -17.0 does not escape
        {100.0F, -100.0F, 1},  // the parts cancel: first sum 0
        // The upper bound itself, the single just above 17.0, escapes; so does the one just below -17.0.
        {std::bit_cast<float>(0x41880001U), 0.0F, 0},
        {std::bit_cast<float>(0xC1880001U), 0.0F, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::escape_count(c.cr, c.ci), c.count) << c.cr << ", " << c.ci;
    }
}

// The escape test as the comparisons of the sum define it.
bool escapes_by_comparison(uint32_t bits)
{
    const float s = std::bit_cast<float>(bits);
    return s >= std::bit_cast<float>(0x41880001U) || s < -17.0F;
}

// Every pattern of both signs around both bounds, every NaN, the zeros and the smallest
// subnormals: the compare on the bits answers as the comparisons do, and the one compare
// inside the loop finds exactly the escaping sums and the NaNs.
TEST(EscapeTest, OnTheBitsIsTheComparisonOfTheSum)
{
    constexpr uint32_t WINDOW = 1U << 20;
    constexpr uint32_t SIGN = 0x80000000U;
    const struct {
        uint32_t first, last;
    } ranges[] = {
        {0, WINDOW},                                                       // zeros, subnormals
        {app::ESCAPE_MAGNITUDE - WINDOW, app::ESCAPE_MAGNITUDE + WINDOW},  // 17.0 and 17.000002
        {app::INFINITY_MAGNITUDE - WINDOW, 0x7FFFFFFFU},                   // up to infinity, every NaN
    };
    uint64_t escaping = 0;
    uint64_t checked = 0;
    for (const auto& r : ranges) {
        for (const uint32_t sign : {0U, SIGN}) {
            for (uint64_t m = r.first; m <= r.last; ++m) {
                const uint32_t bits = sign | static_cast<uint32_t>(m);
                const bool expected = escapes_by_comparison(bits);
                const bool nan = std::isnan(std::bit_cast<float>(bits));
                if (app::escapes(bits) != expected || app::past_escape_bound(bits) != (expected || nan) ||
                    app::sum_is_nan(bits) != nan) {
                    FAIL() << std::hex << "bits 0x" << bits;
                }
                escaping += expected ? 1 : 0;
                ++checked;
            }
        }
    }
    // Both signs of the upper window's half, and everything from the infinity window's start to
    // infinity itself.
    EXPECT_EQ(escaping, 2 * (WINDOW + 1) + 2 * (WINDOW + 1));
    EXPECT_GT(checked, 2 * (0x7FFFFFFFU - app::INFINITY_MAGNITUDE));
}

// Points of every kind against the independent reference: special values, a sweep of the
// picture's plane and raw bit patterns. The sweep reaches every count, so every way out of the
// loop is taken.
TEST(EscapeCount, AgreesWithTheReferenceEverywhere)
{
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
    constexpr float TINY = std::numeric_limits<float>::denorm_min();
    const struct {
        float cr, ci;
    } special[] = {
        {-0.0F, -0.0F},    {0.0F, -0.0F},   {INF, 0.0F},     {-INF, 0.0F},    {INF, -INF},   {NAN_VALUE, 0.0F},
        {0.0F, NAN_VALUE}, {1e30F, -1e30F}, {3e38F, -3e38F}, {-3e38F, 3e38F}, {TINY, TINY},  {-TINY, 0.0F},
        {8.5F, 8.5F},      {-8.5F, -8.5F},  {17.0F, 0.0F},   {-17.0F, 0.0F},  {0.25F, 0.0F}, {-2.0F, 0.0F},
    };
    for (const auto& p : special) {
        EXPECT_EQ(app::escape_count(p.cr, p.ci), reference::count_at(p.cr, p.ci)) << p.cr << ", " << p.ci;
    }
    std::mt19937 bits(20261220);
    std::vector<uint32_t> seen(app::ITERATION_CAP + 1, 0);
    constexpr int SWEEP = 200'000;
    for (int i = 0; i < SWEEP; ++i) {
        float cr = 0;
        float ci = 0;
        if (i % 4 == 0) {
            cr = std::bit_cast<float>(static_cast<uint32_t>(bits()));
            ci = std::bit_cast<float>(static_cast<uint32_t>(bits()));
        } else {
            // [-2.5, 1.5) x [-1.5, 1.5) with 24 random bits each.
            cr = -2.5F + (4.0F * static_cast<float>(bits() >> 8U) * 0x1p-24F);
            ci = -1.5F + (3.0F * static_cast<float>(bits() >> 8U) * 0x1p-24F);
        }
        const int32_t k = app::escape_count(cr, ci);
        ASSERT_EQ(k, reference::count_at(cr, ci)) << std::hexfloat << cr << ", " << ci;
        ++seen[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0U), 0) << "a count the sweep never reached";
}

app::Viewport viewport_of(const app::View& view)
{
    app::Viewport v{};
    app::view_to_viewport(view, v);
    return v;
}

reference::Bounds bounds_of(const app::View& view)
{
    return reference::bounds_of(view.centre_x, view.centre_y, view.zoom);
}

std::vector<uint16_t> render(const app::View& view, const app::Palette& palette, int32_t* result = nullptr)
{
    std::vector<uint16_t> frame(app::FRAME_PIXELS, UNTOUCHED);
    const int32_t r = app::render_mandelbrot(frame.data(), viewport_of(view), palette);
    if (result != nullptr) {
        *result = r;
    }
    return frame;
}

// The first row where the two pictures differ, or ROWS.
uint32_t first_different_row(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin());
    return static_cast<uint32_t>(diff.first - a.begin()) / COLUMNS;
}

struct PictureCase {
    const char* name;
    app::View view;
    app::Palette palette;
    std::size_t colours_at_least;  // not a blank picture
};

// So deep that only a few single-precision steps span the frame.
constexpr app::View DEEP_VIEW{-0.743643887, 0.133, 14.33};

class Picture : public ::testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override { doubles::script_buttons({}); }
};

TEST_P(Picture, MatchesTheReferencePixelForPixel)
{
    const PictureCase& c = GetParam();
    int32_t result = -1;
    const auto frame = render(c.view, c.palette, &result);
    const auto expected = reference::picture(bounds_of(c.view), {c.palette.red, c.palette.green, c.palette.blue});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(doubles::buttons_reads(), ROWS);
    ASSERT_EQ(first_different_row(frame, expected), ROWS);
    EXPECT_GE(std::set<uint16_t>(frame.begin(), frame.end()).size(), c.colours_at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Views, Picture,
    ::testing::Values(PictureCase{"first_view", app::FIRST_VIEW, {1.0F, 1.0F, 1.0F}, 20},
                      PictureCase{"first_view_lowest", app::FIRST_VIEW, {0.3F, 0.5F, 0.5F}, 20},
                      PictureCase{"first_view_highest", app::FIRST_VIEW, {2.29F, 2.49F, 2.49F}, 20},
                      PictureCase{"zoomed_in", {-0.7436, 0.1318, 5.33}, app::palette_from_words(17, 93, 151), 20},
                      PictureCase{"zoomed_out_reversed", {-0.5, 0.0, -0.07}, {1.0F, 1.0F, 1.0F}, 5},
                      PictureCase{"far_out_reversed", {-0.5, 0.0, -0.47}, app::palette_from_words(5, 150, 42), 10},
                      PictureCase{"deep_blocks", DEEP_VIEW, {1.37F, 0.81F, 2.02F}, 2}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// Neighbouring columns round to the same plane value: the picture is made of blocks.
TEST(DeepZoom, ColumnsShareCoordinates)
{
    const auto bounds = bounds_of(DEEP_VIEW);
    std::set<float> columns;
    for (int x = 0; x < static_cast<int>(COLUMNS); ++x) {
        columns.insert(reference::column_to_plane(bounds, x));
    }
    EXPECT_LT(columns.size(), 32U);
}

class RowsAndButtons : public ::testing::Test {
protected:
    static const std::vector<uint16_t>& full_picture()
    {
        static const std::vector<uint16_t> picture = reference::picture(bounds_of(app::FIRST_VIEW), {1.0F, 1.0F, 1.0F});
        return picture;
    }
};

// A button seen after a row stops the frame there: the rows drawn so far are complete, the rest
// keep what they held.
TEST_F(RowsAndButtons, StopsAfterTheRowWhereAButtonIsDown)
{
    const struct {
        uint32_t button_after_row;  // ROWS: never
        board::ButtonMask mask;
        int32_t result;
    } cases[] = {
        {0, board::BUTTON_ZOOM_IN, 0},  // held throughout: one row per call
        {1, board::BUTTON_AUX1, 0},
        {117, board::BUTTON_EXIT | board::BUTTON_LEFT, 0},
        {ROWS - 1, board::BUTTON_ZOOM_OUT, 0},  // down after the last row: complete, but 0
        {ROWS, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button_after_row);
        std::vector<board::ButtonMask> script(c.button_after_row, 0);
        script.push_back(c.mask);
        doubles::script_buttons(script);
        int32_t result = -1;
        const auto frame = render(app::FIRST_VIEW, {1.0F, 1.0F, 1.0F}, &result);
        const uint32_t rows_drawn = std::min(c.button_after_row + 1, ROWS);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(doubles::buttons_reads(), rows_drawn);
        EXPECT_EQ(first_different_row(frame, full_picture()), rows_drawn == ROWS ? ROWS : rows_drawn);
        EXPECT_TRUE(
            std::all_of(frame.begin() + rows_drawn * COLUMNS, frame.end(), [](uint16_t p) { return p == UNTOUCHED; }));
    }
}

TEST_F(RowsAndButtons, EachCallStartsAgainAtRowZero)
{
    std::vector<uint16_t> frame(app::FRAME_PIXELS, UNTOUCHED);
    const app::Viewport v = viewport_of(app::FIRST_VIEW);
    for (int call = 0; call < 3; ++call) {
        doubles::script_buttons({board::BUTTON_RECOLOUR});
        EXPECT_EQ(app::render_mandelbrot(frame.data(), v, {1.0F, 1.0F, 1.0F}), 0);
    }
    EXPECT_EQ(first_different_row(frame, full_picture()), 1U);
    EXPECT_EQ(frame[COLUMNS], UNTOUCHED);
}

}  // namespace
