#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "firmware/board/buttons.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/e2e/scenario.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/picture.hpp"

namespace e2e {
namespace {

constexpr uint32_t W1 = 1234, W2 = 0xFFFFFFFF, W3 = 77;  // the first palette
constexpr uint32_t W4 = 5, W5 = 600, W6 = 0x80000000;    // the next one
const reference::Colours FIRST_COLOURS = reference::colours_of_words(W1, W2, W3);
// The backlight's converters: control and the three data registers.
constexpr uint32_t DAC1 = 0x40007400, DAC2 = 0x58003400, DAC_CR = 0x00, DHR12R1 = 0x08, DHR12R2 = 0x14;
constexpr uint32_t DAC_CR_ENABLES = 0x00010001;  // EN1, EN2

class Explorer : public Scenario {
protected:
    Explorer() { random_words({W1, W2, W3, W4, W5, W6}); }

    // Power-on, the title, a key: the explorer draws its first picture.
    void start_exploring()
    {
        wait(400);
        tap(Button::ZOOM_IN);
        idle(200);
    }
    // Taps a button and waits for the picture it leads to.
    void act(Button button)
    {
        tap(button);
        idle(200);
    }
    void expect_frame(const ExpectedView& view, const reference::Colours& colours, const char* what)
    {
        probe([this, view, colours, what] {
            EXPECT_EQ(first_differing_row(frame(), expected_picture(view, colours)), 240U) << what;
        });
    }
};

TEST_F(Scenario, TheTitleIsScannedOutForTenSyncsBeforeTheBacklightComesOnAt3136)
{
    struct FrameState {
        bool title_on_glass;
        vboard::Backlight backlight;
    };
    std::vector<FrameState> frames;
    const std::vector<uint32_t> dark(320 * 240, 0);
    board.get<vboard::Ltdc>().on_frame([&](vboard::Ltdc& ltdc) {
        frames.push_back({ltdc.compose().rgb != dark, vboard::backlight(board)});
    });
    wait(500);
    probe([this] {
        std::vector<uint32_t> title;
        for (uint16_t p : expected_title()) {
            title.push_back(vboard::rgb565_to_rgb888(p));
        }
        EXPECT_EQ(seen(), title);
    });
    run();

    std::size_t first_title = 0;
    while (first_title < frames.size() && !frames[first_title].title_on_glass) {
        EXPECT_FALSE(frames[first_title].backlight.on);
        ++first_title;
    }
    ASSERT_LT(first_title, frames.size());
    std::size_t dark_title_frames = 0;
    while (first_title + dark_title_frames < frames.size() && !frames[first_title + dark_title_frames].backlight.on) {
        ++dark_title_frames;
    }
    // The flip takes the title's buffer at one blanking and the layer's enable at the next; the
    // backlight comes on at the end of the tenth sync pulse after the flip, so the panel shows
    // the title dark for the eight frames in between.
    EXPECT_EQ(dark_title_frames, 8U);
    for (std::size_t i = first_title + dark_title_frames; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].title_on_glass);
        EXPECT_TRUE(frames[i].backlight.on);
        EXPECT_EQ(frames[i].backlight.level, 3136U);
    }
}

// The outputs come up at their level: every data register holds 3136 before any enable bit is set.
TEST_F(Scenario, TheBacklightLevelIsWrittenBeforeItsOutputsAreSwitchedOn)
{
    board.trace().set_enabled(true);
    wait(500);
    run();
    std::vector<std::pair<uint32_t, uint32_t>> dac_writes;  // address, value
    for (const vboard::Access& a : board.trace().writes()) {
        if ((a.address & ~0x3FFU) == DAC1 || (a.address & ~0x3FFU) == DAC2) {
            dac_writes.emplace_back(a.address, a.value);
        }
    }
    const auto first_enable = std::find_if(dac_writes.begin(), dac_writes.end(), [](const auto& w) {
        return (w.first == DAC1 + DAC_CR || w.first == DAC2 + DAC_CR) && (w.second & DAC_CR_ENABLES) != 0;
    });
    ASSERT_NE(first_enable, dac_writes.end());
    ASSERT_GE(first_enable - dac_writes.begin(), 3);
    const std::vector<std::pair<uint32_t, uint32_t>> levels_first{{DAC1 + DHR12R1, 3136},
                                                                  {DAC1 + DHR12R2, 3136},
                                                                  {DAC2 + DHR12R1, 3136}};
    EXPECT_EQ(std::vector(first_enable - 3, first_enable), levels_first);
}

// After the board is up: both caches on, then the frame buffers strongly ordered, then the switch
// to 280 MHz, and only then the layer that shows the title.
TEST_F(Scenario, TheMainRoutineSetsUpCachesRegionAndClockBeforeTheTitleLayer)
{
    constexpr uint32_t SCB_CCR = 0xE000ED14, CCR_DC = 1U << 16, MPU_CTRL = 0xE000ED94, FLASH_ACR = 0x52002000;
    constexpr uint32_t SYST_RVR = 0xE000E014, L1CFBAR = 0x500010AC;
    board.trace().set_enabled(true);
    wait(100);
    run();
    const std::vector<vboard::Access> w = board.trace().writes();
    const auto index_of = [&w](auto match) { return std::find_if(w.begin(), w.end(), match) - w.begin(); };
    const auto caches_on =
        index_of([](const vboard::Access& a) { return a.address == SCB_CCR && (a.value & CCR_DC) != 0; });
    const auto region_on = index_of([](const vboard::Access& a) { return a.address == MPU_CTRL && a.value == 5; });
    const auto switch_begins =
        index_of([](const vboard::Access& a) { return a.address == FLASH_ACR && (a.value & 0xF) == 7; });
    const auto switch_ends =
        index_of([](const vboard::Access& a) { return a.address == SYST_RVR && a.value == 279'999; });
    const auto title_layer = index_of([](const vboard::Access& a) { return a.address == L1CFBAR; });
    EXPECT_LT(caches_on, region_on);
    EXPECT_LT(region_on, switch_begins);
    EXPECT_LT(switch_begins, switch_ends);
    EXPECT_LT(switch_ends, title_layer);
    EXPECT_LT(title_layer, static_cast<long>(w.size()));
}

TEST_F(Explorer, AKeyPressAndReleaseBringsTheFirstPicture)
{
    wait(400);
    press({Button::EXIT});  // any key; the explorer does not see this release as EXIT
    probe([this] { EXPECT_EQ(first_differing_row(frame(), expected_title()), 240U); });
    wait(100);
    probe([this] { EXPECT_EQ(first_differing_row(frame(), expected_title()), 240U) << "nothing before the release"; });
    release({Button::EXIT});
    idle(200);
    expect_frame(ExpectedView{}, FIRST_COLOURS, "first view");
    run();
    EXPECT_EQ(resets, 0U);
}

// Keys held since before the title lit count as the press: the explorer starts at the last release,
// with no second press, and sees no action in it.
TEST_F(Explorer, KeysHeldWhenTheTitleLightsStartTheExplorerOnceAllAreReleased)
{
    wait(50);  // the board is still coming up
    press({Button::ZOOM_IN, Button::LEFT});
    wait(400);
    probe([this] {
        EXPECT_TRUE(vboard::backlight(board).on) << "the title is lit";
        EXPECT_EQ(first_differing_row(frame(), expected_title()), 240U);
    });
    release({Button::LEFT});
    wait(100);
    probe([this] { EXPECT_EQ(first_differing_row(frame(), expected_title()), 240U) << "one key is still down"; });
    release({Button::ZOOM_IN});
    idle(200);
    expect_frame(ExpectedView{}, FIRST_COLOURS, "first view");
    run();
}

TEST_F(Explorer, FromResetToTheFirstPictureNoBlockIsTouchedWithItsClockOff)
{
    ASSERT_TRUE(board.clock_gating());
    start_exploring();
    expect_frame(ExpectedView{}, FIRST_COLOURS, "first view");
    run();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("clock is off"), std::string::npos) << line;
    }
}

TEST_F(Explorer, ZoomAndPanMoveTheViewByTheirSteps)
{
    start_exploring();
    ExpectedView view;
    const struct {
        Button button;
        void (ExpectedView::*change)();
        const char* what;
    } steps[] = {
        {Button::ZOOM_IN, &ExpectedView::zoom_in, "zoom in"},
        {Button::LEFT, &ExpectedView::left, "left"},
        {Button::RIGHT, &ExpectedView::right, "right"},
        {Button::UP, &ExpectedView::up, "up"},
        {Button::DOWN, &ExpectedView::down, "down"},
        {Button::DOWN, &ExpectedView::down, "down again"},
        {Button::ZOOM_OUT, &ExpectedView::zoom_out, "zoom out"},
        {Button::ZOOM_OUT, &ExpectedView::zoom_out, "out"},
        {Button::ZOOM_OUT, &ExpectedView::zoom_out, "out into the reversed frame"},
        {Button::LEFT, &ExpectedView::left, "left in the reversed frame"},
    };
    for (const auto& step : steps) {
        act(step.button);
        (view.*step.change)();
        expect_frame(view, FIRST_COLOURS, step.what);
    }
    run();
    EXPECT_LT(view.zoom, 0.0);
}

TEST_F(Explorer, NewColoursComeFromTheNextThreeWords)
{
    start_exploring();
    act(Button::RECOLOUR);
    expect_frame(ExpectedView{}, reference::colours_of_words(W4, W5, W6), "recoloured");
    run();
}

TEST_F(Explorer, APressDuringRenderingStopsAtTheEndOfARowAndActsOnRelease)
{
    start_exploring();
    ExpectedView zoomed;
    zoomed.zoom_in();
    tap(Button::ZOOM_IN);
    wait(30);  // the new picture is being drawn
    press({Button::LEFT});
    wait(60);
    unsigned stopped_at = 0;
    probe([this, zoomed, &stopped_at] {
        const auto now = frame();
        stopped_at = first_differing_row(now, expected_picture(zoomed, FIRST_COLOURS));
        EXPECT_GT(stopped_at, 0U);
        EXPECT_LT(stopped_at, 240U);
        // Below the last finished row the older picture still shows.
        const auto older = expected_picture(ExpectedView{}, FIRST_COLOURS);
        EXPECT_TRUE(std::equal(now.begin() + stopped_at * 320, now.end(), older.begin() + stopped_at * 320));
    });
    wait(100);
    probe([this, zoomed, &stopped_at] {
        EXPECT_EQ(first_differing_row(frame(), expected_picture(zoomed, FIRST_COLOURS)), stopped_at)
            << "nothing more is drawn while the button is held";
    });
    release({Button::LEFT});
    idle(200);
    zoomed.left();
    expect_frame(zoomed, FIRST_COLOURS, "the pan after the release");
    run();
}

TEST_F(Explorer, OfButtonsReleasedInOneSampleOnlyTheFirstInTestOrderActs)
{
    start_exploring();
    ExpectedView view;
    press({Button::LEFT, Button::ZOOM_IN});
    wait(50);
    release({Button::LEFT, Button::ZOOM_IN});
    idle(200);
    view.left();
    expect_frame(view, FIRST_COLOURS, "left before zoom in");
    press({Button::ZOOM_IN, Button::ZOOM_OUT});
    wait(50);
    release({Button::ZOOM_IN, Button::ZOOM_OUT});
    idle(200);
    view.zoom_out();
    expect_frame(view, FIRST_COLOURS, "zoom out before zoom in");
    run();
}

TEST_F(Explorer, AuxButtonsStopARenderWithoutAnAction)
{
    start_exploring();
    ExpectedView zoomed;
    for (Button aux : {Button::AUX1, Button::AUX2}) {
        tap(Button::ZOOM_IN);
        zoomed.zoom_in();
        wait(30);
        tap(aux, 30);
        idle(300);
        probe([this, zoomed] {
            const unsigned row = first_differing_row(frame(), expected_picture(zoomed, FIRST_COLOURS));
            EXPECT_GT(row, 0U);
            EXPECT_LT(row, 240U) << "the picture stays partly drawn";
        });
    }
    run();
}

TEST_F(Explorer, APressBetweenTwoSamplesIsNotSeen)
{
    start_exploring();
    probe([this] {
        // The explorer polls without pause, so samples fall every 10 ms of the tick. A 5 ms press
        // from 2 ms after the next sample ends 3 ms before the one after it.
        const uint32_t press_tick = board::buttons_last_sample_ms + 10U + 2U;
        const auto press_at = board.now() + (press_tick - board::tick_ms) * vboard::PS_PER_MS;
        board.clock().schedule_at(press_at, [this] { vboard::press(board, Button::RECOLOUR); });
        board.clock().schedule_at(press_at + 5 * vboard::PS_PER_MS,
                                  [this] { vboard::release(board, Button::RECOLOUR); });
    });
    idle(300);
    expect_frame(ExpectedView{}, FIRST_COLOURS, "no new colours");
    run();
}

TEST_F(Explorer, ExitResetsTheBoardAndTheProgramStartsAfresh)
{
    start_exploring();
    tap(Button::EXIT);
    wait(500);
    probe([this] {
        EXPECT_EQ(board.reset_count(), 1U);
        EXPECT_EQ(first_differing_row(frame(), expected_title()), 240U);
        EXPECT_TRUE(vboard::backlight(board).on);
    });
    tap(Button::DOWN);
    idle(200);
    // A fresh start: the first view again, with a palette from the next words.
    expect_frame(ExpectedView{}, reference::colours_of_words(W4, W5, W6), "after the reset");
    run();
    EXPECT_EQ(resets, 1U);
}

}  // namespace
}  // namespace e2e
