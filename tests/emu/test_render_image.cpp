// The image's renderer itself on the emulated core, called directly: its pictures are the
// independent reference's, pixel for pixel, wherever the view is, and it answers a button after
// the row.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/emu/two_ways.hpp"
#include "tests/support/image_call.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

// Pixels are kept as one flat row-by-row sequence, so dividing an index by this gives the row:
// index 650 is row 2.
constexpr std::size_t COLUMNS = 320;
constexpr std::size_t ROWS = 240;

struct ImageView {
    const char* name;  // cppcheck-suppress unusedStructMember ; the test's name, read by the name generator
    app::View view;
    app::Palette palette;
};

class ImageRenderer : public ::testing::TestWithParam<ImageView> {
protected:
    // FAIL() in SetUp is fatal, so the test body is not run and the renderer is never asked for an
    // image that does not exist.
    void SetUp() override
    {
        if (!two_ways::image_built()) {
            FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
        }
    }
};

// The same view and palette go to the image and to the reference. A full frame answers 1 and
// leaves one bus mark per row, 240 in all.
TEST_P(ImageRenderer, DrawsTheReferencePicture)
{
    const ImageView& c = GetParam();
    const image_call::ImageFrame frame = image_call::render_frame(two_ways::IMAGE, c.view, c.palette);
    const auto expected = reference::picture(reference::bounds_of(c.view.centre_x, c.view.centre_y, c.view.zoom),
                                             {c.palette.red, c.palette.green, c.palette.blue});
    EXPECT_EQ(frame.render.result, 1U);
    EXPECT_EQ(frame.render.bus_marks.size(), ROWS);  // the buttons once a row
    // This form of mismatch walks the length of frame.pixels, so the expected picture must hold at
    // least as many pixels.
    const auto diff = std::mismatch(frame.pixels.begin(), frame.pixels.end(), expected.begin());
    EXPECT_EQ(diff.first, frame.pixels.end())
        << "first different pixel at row " << (diff.first - frame.pixels.begin()) / COLUMNS;
}

// The names become part of the test names, so each must be unique and made of letters, digits and
// underscores. The reversed case has a negative zoom.
INSTANTIATE_TEST_SUITE_P(Views, ImageRenderer,
                         ::testing::Values(ImageView{"first_view", app::FIRST_VIEW, {1.37F, 0.81F, 2.02F}},
                                           ImageView{"detail", {-0.75, 0.1, 2.5}, {0.3F, 0.5F, 0.5F}},
                                           ImageView{"inside_the_set", {-0.2, 0.0, 4.0}, {2.29F, 2.49F, 2.49F}},
                                           ImageView{"reversed", {-0.5, 0.0, -0.07}, {1.0F, 1.0F, 1.0F}},
                                           ImageView{"deep_blocks", {-0.743643887, 0.133, 14.33}, {1.0F, 2.0F, 0.5F}}),
                         [](const ::testing::TestParamInfo<ImageView>& info) { return std::string(info.param.name); });

// The button is pressed and not released. The render then answers 0 instead of 1, with a single
// bus mark where a full frame leaves 240.
TEST(ImageRendererButtons, AButtonHeldStopsTheFrameAfterRowZero)
{
    if (!two_ways::image_built()) {
        FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
    }
    const image_call::ImageFrame frame =
        image_call::render_frame(two_ways::IMAGE, app::FIRST_VIEW, {1.0F, 1.0F, 1.0F}, {},
                                 [](vboard::Board& board) { vboard::press(board, vboard::Button::ZOOM_IN); });
    // These numbers must stay equal to the centre and zoom of FIRST_VIEW, which the image draws
    // from; change them together.
    const auto expected = reference::picture(reference::bounds_of(-0.5, 0.0, 0.33), {1.0F, 1.0F, 1.0F});
    EXPECT_EQ(frame.render.result, 0U);
    EXPECT_EQ(frame.render.bus_marks.size(), 1U);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + COLUMNS, frame.pixels.begin()));
    // Everything from pixel 320 on must still be zero, which shows that row one was not begun.
    EXPECT_TRUE(std::all_of(frame.pixels.begin() + COLUMNS, frame.pixels.end(), [](uint16_t p) { return p == 0; }));
}

}  // namespace
