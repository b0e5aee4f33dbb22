/*
 * Checks the window's picture of the board without opening a window. The tests fit the board into
 * an output, turn mouse positions back into board points and buttons, dim colours by the
 * backlight, and compare a drawn board with the glass it came from. The last one records button
 * presses as script text and feeds that text to the script parser, so recorder and parser have to
 * agree on the format.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/window/board_view.hpp"
#include "sim/script/recorder.hpp"
#include "sim/script/script.hpp"

namespace {

using sim::BOARD_HEIGHT;
using sim::BOARD_WIDTH;

TEST(BoardView, FitsTheLargestWholeScaleCentredInAnyOutput)
{
    // What is left over is split evenly on both sides. One pixel short of three widths gives scale
    // 2, with half a board's height above and below; an output 100 pixels too narrow keeps scale 1
    // and starts at -50, cutting 50 pixels off each side.
    const struct {
        int width;
        int height;
        sim::Fit fit;
    } cases[] = {
        {BOARD_WIDTH, BOARD_HEIGHT, {1, 0, 0}},
        {3 * BOARD_WIDTH, 3 * BOARD_HEIGHT, {3, 0, 0}},
        {3 * BOARD_WIDTH - 1, 3 * BOARD_HEIGHT, {2, (3 * BOARD_WIDTH - 1 - 2 * BOARD_WIDTH) / 2, BOARD_HEIGHT / 2}},
        {4000, 2 * BOARD_HEIGHT + 10, {2, (4000 - 2 * BOARD_WIDTH) / 2, 5}},  // wide: bars left and right
        {BOARD_WIDTH - 100, BOARD_HEIGHT, {1, -50, 0}},                       // too small: never below 1
    };
    for (const auto& c : cases) {
        const sim::Fit got = sim::fit_board(c.width, c.height);
        EXPECT_EQ(got.scale, c.fit.scale) << c.width << "x" << c.height;
        EXPECT_EQ(got.x, c.fit.x) << c.width << "x" << c.height;
        EXPECT_EQ(got.y, c.fit.y) << c.width << "x" << c.height;
    }
}

TEST(BoardView, TheMouseFindsEachButtonThroughScaleBarsAndHighDpi)
{
    const struct {
        const char* what;
        int window_w, window_h;  // in window units
        int output_w, output_h;  // in pixels
    } cases[] = {
        {"scale 1", BOARD_WIDTH, BOARD_HEIGHT, BOARD_WIDTH, BOARD_HEIGHT},
        {"scale 3", 3 * BOARD_WIDTH, 3 * BOARD_HEIGHT, 3 * BOARD_WIDTH, 3 * BOARD_HEIGHT},
        {"scale 2 with bars", 2 * BOARD_WIDTH + 300, 2 * BOARD_HEIGHT + 41, 2 * BOARD_WIDTH + 300,
         2 * BOARD_HEIGHT + 41},
        {"HiDPI: two pixels a unit, scale 4", 2 * BOARD_WIDTH, 2 * BOARD_HEIGHT, 4 * BOARD_WIDTH, 4 * BOARD_HEIGHT},
    };
    for (const auto& c : cases) {
        const sim::Fit fit = sim::fit_board(c.output_w, c.output_h);
        const double units_per_pixel = static_cast<double>(c.window_w) / c.output_w;
        // Goes the other way from board_point(): board to pixels to window units. In the HiDPI
        // case a unit is two pixels: board 10.5 at scale 4 is pixel 42 and unit 21, which
        // board_point() has to turn back into the same place on the board.
        auto to_window = [&](double board_x, double board_y) {
            return sim::Point{static_cast<int>((fit.x + board_x * fit.scale) * units_per_pixel),
                              static_cast<int>((fit.y + board_y * fit.scale) * units_per_pixel)};
        };
        for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
            const auto button = static_cast<vboard::Button>(i);
            const sim::Rect r = sim::button_rect(button);
            // The centre and two opposite corners, half a board pixel inside the edge, so that
            // cutting to whole window units does not push the point off the button.
            for (const auto& [bx, by] : {std::pair{r.x + 0.5, r.y + 0.5}, std::pair{r.x + r.w / 2.0, r.y + r.h / 2.0},
                                         std::pair{r.x + r.w - 0.5, r.y + r.h - 0.5}}) {
                const auto p = sim::board_point(fit, to_window(bx, by), c.window_w, c.window_h, c.output_w, c.output_h);
                ASSERT_TRUE(p) << c.what;
                EXPECT_EQ(sim::button_at(*p), std::optional{button})
                    << c.what << ": " << vboard::BUTTON_WIRES[i].name << " at board " << bx << "," << by;
            }
        }
        const auto on_panel = sim::board_point(fit, to_window(sim::PANEL_X + 10.5, sim::PANEL_Y + 10.5), c.window_w,
                                               c.window_h, c.output_w, c.output_h);
        ASSERT_TRUE(on_panel) << c.what;
        EXPECT_EQ(sim::button_at(*on_panel), std::nullopt) << c.what;
        // Only the case with bars gets here: 300 spare pixels put the board at x = 150, and x = 0
        // lies outside it.
        if (fit.x > 0) {
            EXPECT_EQ(sim::board_point(fit, {0, c.window_h / 2}, c.window_w, c.window_h, c.output_w, c.output_h),
                      std::nullopt)
                << c.what << ": the bar beside the board";
        }
    }
}

TEST(BoardView, ThePanelShinesAtTheBacklightsLevel)
{
    const struct {
        vboard::Backlight light;
        uint32_t in;
        uint32_t out;
    } cases[] = {
        {{sim::BACKLIGHT_FULL, true}, 0xFF8001, 0xFF8001},
        {{sim::BACKLIGHT_FULL, false}, 0xFF8001, 0x000000},
        {{0, true}, 0xFF8001, 0x000000},
        {{2048, true}, 0xFF8002, 0x804001},  // half: each component halved, rounded
        {{3136, true}, 0xFFFFFF, 0xC3C3C3},  // the firmware's level: 77 %
    };
    for (const auto& c : cases) {
        // Each colour component is scaled and rounded by itself: at half level 255 becomes about
        // 127.5, rounded to 0x80, and at 3136 it becomes 195, or 0xC3. A backlight that is off
        // gives black at full level too.
        EXPECT_EQ(sim::lit_pixel(c.in, c.light), c.out)
            << std::hex << c.in << " at level " << std::dec << c.light.level;
    }
}

// Each pixel of the glass lands, lit, at its place on the board.
TEST(BoardView, DrawsTheGlassIntoThePanelsPlace)
{
    sim::BoardView view;
    view.backlight = {sim::BACKLIGHT_FULL, true};
    for (unsigned y = 0; y < vboard::PICTURE_HEIGHT; ++y) {
        for (unsigned x = 0; x < vboard::PICTURE_WIDTH; ++x) {
            // Neighbouring pixels get different colours, so a picture shifted by one row or column
            // is noticed.
            view.glass.at(x, y) = (x << 12U) ^ (y << 2U);
        }
    }
    const std::vector<uint8_t> rgb = sim::draw_board(view);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(BOARD_WIDTH * BOARD_HEIGHT * 3));
    for (unsigned y = 0; y < vboard::PICTURE_HEIGHT; ++y) {
        for (unsigned x = 0; x < vboard::PICTURE_WIDTH; ++x) {
            // Rows of three bytes a pixel, red first, without padding; the panel starts at
            // PANEL_X, PANEL_Y within them.
            const std::size_t at = ((sim::PANEL_Y + y) * BOARD_WIDTH + sim::PANEL_X + x) * 3;
            const uint32_t got = (uint32_t{rgb[at]} << 16U) | (uint32_t{rgb[at + 1]} << 8U) | rgb[at + 2];
            ASSERT_EQ(got, view.glass.at(x, y) & 0xFFFFFFU) << x << "," << y;
        }
    }
}

TEST(Recording, WritesAScriptOfWholeMillisecondsThatTheParserTakes)
{
    sim::Recording r({"how to replay"});
    // Times are absolute and become waits by subtraction: 429 - 412 = 17, 500 - 429 = 71, 1000 -
    // 500 = 500. Neighbouring events of one kind at one time share a line; another kind of event,
    // or a later time, starts a new one.
    r.press(412, vboard::Button::ZOOM_IN);
    r.press(412, vboard::Button::LEFT);
    r.release(429, vboard::Button::ZOOM_IN);
    r.press(429, vboard::Button::UP);
    r.shot(429, "shot-0000429.png");
    r.release(500, vboard::Button::LEFT);
    r.release(500, vboard::Button::UP);
    r.end(1000);
    EXPECT_EQ(r.text(),
              "# how to replay\n"
              "wait 412\n"
              "press ZOOM_IN LEFT\n"
              "wait 17\n"
              "release ZOOM_IN\n"
              "press UP\n"
              "shot shot-0000429.png\n"
              "wait 71\n"
              "release LEFT UP\n"
              "wait 500\n");
    const auto parsed = sim::parse_script(r.text(), std::filesystem::temp_directory_path());
    ASSERT_TRUE(parsed.script) << parsed.error;
    // Nine lines are commands; the # line is only a comment.
    EXPECT_EQ(parsed.script->commands.size(), 9U);
}

}  // namespace
