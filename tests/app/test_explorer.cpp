#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/app/explorer.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/app/board_doubles.hpp"
#include "host/native.hpp"
#include "tests/support/reference_picture.hpp"
#include "vboard/bus/board.hpp"

namespace {

using board::ButtonMask;

constexpr uint32_t SCREEN = board::memory::SECOND_FRAMEBUFFER;  // the buffer on screen after main's flip
constexpr unsigned COLUMNS = 320;
constexpr uint32_t W1 = 1234, W2 = 0xFFFFFFFF, W3 = 77, W4 = 5, W5 = 600, W6 = 0x80000000;
// Held during a render, any button stops it after the row: with it every picture is one row.
constexpr ButtonMask STOP_AFTER_ROW_0 = board::BUTTON_AUX1;

struct Expected {
    reference::ExpectedView view;
    reference::Colours colours = reference::colours_of_words(W1, W2, W3);
};

// What the release of `button` does to the explorer's first state.
Expected after_release_of(ButtonMask button)
{
    Expected e;
    switch (button) {
    case board::BUTTON_LEFT:
        e.view.left();
        break;
    case board::BUTTON_RIGHT:
        e.view.right();
        break;
    case board::BUTTON_UP:
        e.view.up();
        break;
    case board::BUTTON_DOWN:
        e.view.down();
        break;
    case board::BUTTON_ZOOM_OUT:
        e.view.zoom_out();
        break;
    case board::BUTTON_ZOOM_IN:
        e.view.zoom_in();
        break;
    case board::BUTTON_RECOLOUR:
        e.colours = reference::colours_of_words(W4, W5, W6);
        break;
    default:
        break;
    }
    return e;
}

std::vector<uint16_t> row_0_of(const Expected& e)
{
    const auto picture =
        reference::picture(reference::bounds_of(e.view.centre_x, e.view.centre_y, e.view.zoom), e.colours);
    return {picture.begin(), picture.begin() + COLUMNS};
}

// The explorer drawing into layer 1's front buffer on a virtual board's memory, its buttons and
// random words scripted.
class ExplorerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::bind(&board);
        display::layers_reset();
        gfx::current_layer = &gfx::layer1;
        gfx::layer1.buffer_a = board::memory::FIRST_FRAMEBUFFER;
        gfx::layer1.buffer_b = SCREEN;
        gfx::layer1.front_is_b = 1;
        doubles::script_rng({W1, W2, W3, W4, W5, W6});
    }
    void TearDown() override { host::bind(nullptr); }
    std::vector<uint16_t> screen_row_0()
    {
        const auto* p = reinterpret_cast<const uint16_t*>(board.memory(SCREEN, 2 * COLUMNS));
        return {p, p + COLUMNS};
    }

    vboard::Board board;
};

// Each neighbouring pair of the release order released in one sample: only the earlier acts.
TEST_F(ExplorerRun, OfTwoNeighboursReleasedTogetherTheEarlierInTheOrderActs)
{
    const ButtonMask order[] = {board::BUTTON_LEFT,     board::BUTTON_RIGHT,    board::BUTTON_UP,
                                board::BUTTON_DOWN,     board::BUTTON_ZOOM_OUT, board::BUTTON_ZOOM_IN,
                                board::BUTTON_RECOLOUR, board::BUTTON_EXIT};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        const ButtonMask earlier = order[i], later = order[i + 1];
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << earlier << " with 0x" << later);
        doubles::script_rng({W1, W2, W3, W4, W5, W6});
        // First picture; both held, both up in the next sample; the picture of the action; EXIT.
        doubles::script_buttons(
            {STOP_AFTER_ROW_0, static_cast<ButtonMask>(earlier | later), 0, STOP_AFTER_ROW_0, board::BUTTON_EXIT, 0});
        EXPECT_EQ(app::explorer_run(), 1U);
        EXPECT_EQ(doubles::buttons_reads(), 6U) << "one action, one more picture, then EXIT";
        const auto expected = row_0_of(after_release_of(earlier));
        EXPECT_EQ(screen_row_0(), expected);
        if (later != board::BUTTON_EXIT) {
            ASSERT_NE(row_0_of(after_release_of(later)), expected) << "the two actions must be told apart";
        }
    }
}

TEST_F(ExplorerRun, ExitReturnsWithoutAnotherPicture)
{
    doubles::script_buttons({STOP_AFTER_ROW_0, board::BUTTON_EXIT, 0});
    EXPECT_EQ(app::explorer_run(), 1U);
    EXPECT_EQ(doubles::buttons_reads(), 3U);
    EXPECT_EQ(doubles::rng_reads(), 3U);
    EXPECT_EQ(screen_row_0(), row_0_of(Expected{}));
}

}  // namespace
