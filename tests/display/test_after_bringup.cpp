/*
 * Checks the state that the whole bring-up leaves behind, first through the clock, controller and
 * memory-protection models, then pixel by pixel against a reference font. The fixture has already
 * run the bring-up before each test body starts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/board_after_bringup.hpp"
#include "tests/support/reference_font.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

class AfterBringUp : public BoardAfterBringUp {
protected:
    static double ms(vboard::Picoseconds ps) { return static_cast<double>(ps) / vboard::PS_PER_MS; }
};

TEST_F(AfterBringUp, ThePanelCameUpWithNoViolationAtSixtyFramesASecond)
{
    std::printf("board_init: %.3f virtual ms; title on screen: %.3f virtual ms\n", ms(board_init_ps), ms(title_ps));
    RecordProperty("board_init_virtual_ms", std::to_string(ms(board_init_ps)));
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
    EXPECT_TRUE(board.panel().ready());
    EXPECT_EQ(board.clocks().ltdc_pixel_hz, 6'067'200U);
    // The pixel clock divided by the frame's total size gives this rate: 395 clocks a line by 256
    // lines is 101,120, and 6,067,200 / 101,120 is 60.
    EXPECT_EQ(board.get<vboard::Ltdc>().frame_rate_hz(), 60.0);
    EXPECT_TRUE(board.get<vboard::Mpu>().strongly_ordered(FRAME_BUFFER_A, 2 * 153'600));
}

TEST_F(AfterBringUp, TheTitleScreenIsWhatThePanelShows)
{
    board.clock().advance(2 * vboard::PS_PER_S / 60);  // the enable and flip are in effect by now
    const vboard::Picture& shown = board.panel().picture();
    const std::string title = "MANDELBROT";
    unsigned lit = 0;
    for (unsigned y = 0; y < vboard::PICTURE_HEIGHT; ++y) {
        for (unsigned x = 0; x < vboard::PICTURE_WIDTH; ++x) {
            bool foreground = false;
            // Glyphs are 5 columns wide in cells of 6, so 13 pixels into the title is cell 2,
            // column 1. Left of or above the title these unsigned differences wrap, which is why
            // the condition also tests x and y themselves.
            const unsigned cell = (x - TITLE_X) / 6, column = (x - TITLE_X) % 6, row = y - TITLE_Y;
            if (x >= TITLE_X && cell < title.size() && column < 5 && y >= TITLE_Y && row < 8) {
                foreground = reference::glyph_pixel(static_cast<uint8_t>(title[cell]), column, row);
            }
            lit += foreground ? 1U : 0U;
            ASSERT_EQ(shown.at(x, y), foreground ? 0xFFFFFFU : 0U) << x << "," << y;
        }
    }
    // Without this, a reference font with no lit pixels would let a black screen pass.
    EXPECT_GT(lit, 100U);
    EXPECT_EQ(vboard::seen_picture(board), vboard::Picture{}) << "dark until the backlight is switched on";
}

}  // namespace
