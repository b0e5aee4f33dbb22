#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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
        {0.0F, 0.0F, 46},    // stays at 0
        {10.0F, 10.0F, 0},   // first sum 20
        {8.5F, 8.5F, 1},     // first sum exactly 17.0 does not escape
        {-17.0F, 0.0F, 1},   // first sum exactly -17.0 does not escape
        {100.0F, -100.0F, 1},  // the parts cancel: first sum 0
        // The upper bound itself, the single just above 17.0, escapes; so does the one just below -17.0.
        {std::bit_cast<float>(0x41880001U), 0.0F, 0},
        {std::bit_cast<float>(0xC1880001U), 0.0F, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::escape_count(c.cr, c.ci), c.count) << c.cr << ", " << c.ci;
    }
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
    const auto expected =
        reference::picture(bounds_of(c.view), {c.palette.red, c.palette.green, c.palette.blue});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(doubles::buttons_reads(), ROWS);
    ASSERT_EQ(first_different_row(frame, expected), ROWS);
    EXPECT_GE(std::set<uint16_t>(frame.begin(), frame.end()).size(), c.colours_at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Views, Picture,
    ::testing::Values(
        PictureCase{"first_view", app::FIRST_VIEW, {1.0F, 1.0F, 1.0F}, 20},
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
        static const std::vector<uint16_t> picture =
            reference::picture(bounds_of(app::FIRST_VIEW), {1.0F, 1.0F, 1.0F});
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
        EXPECT_TRUE(std::all_of(frame.begin() + rows_drawn * COLUMNS, frame.end(),
                                [](uint16_t p) { return p == UNTOUCHED; }));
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
