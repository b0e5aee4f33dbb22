/*
 * Runs the whole display initialisation from chosen levels of three control lines and checks which
 * lines it changes, how long it waits after each change, and what state it leaves. The fixture
 * sets the lines with tracing off, so the trace holds only the firmware's writes. Two helpers cut
 * the control-line phase out of that trace, one for the writes and one for their times.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/display/display.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/display/display_lines.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

using namespace expect;

constexpr uint32_t GPIOB_BSRR = 0x58020418, GPIOD_BSRR = 0x58020C18, GPIOE_BSRR = 0x58021018;
constexpr uint32_t SRCR = 0x50001024;

class DisplayInitTest : public DisplayLinesBoard {
protected:
    // The control-line writes, before the panel link's first one.
    std::vector<Access> control_line_writes()
    {
        // Writes to other registers are skipped, but the first one to port B's set/reset register
        // ends the search, so later changes of the same lines are not collected.
        std::vector<Access> out;
        for (const Access& a : writes(board.trace().accesses())) {
            if (a.address == GPIOB_BSRR) {
                break;
            }
            if (a.address == GPIOD_BSRR || a.address == GPIOE_BSRR) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The start, the time of each control-line change, and the first write of the rest of the
    // bring-up; with no change, the start and that first write.
    std::vector<vboard::Picoseconds> control_line_marks(vboard::Picoseconds start)
    {
        // The closing mark shows the wait after the last change, which would otherwise have
        // nothing to be measured against. With n changes there are n + 2 marks.
        std::vector<vboard::Picoseconds> marks{start};
        for (const Access& a : writes(board.trace().accesses())) {
            marks.push_back(a.time);
            if (a.address != GPIOD_BSRR && a.address != GPIOE_BSRR) {
                break;
            }
        }
        return marks;
    }
};

TEST_F(DisplayInitTest, FromTheBoardsLevelsBringsThePanelUpWithNoViolation)
{
    lines_as_after_early_init();
    // Selecting layer 2 beforehand makes the later check of current_layer meaningful: only
    // display_init can have moved it back to layer 1.
    gfx::layer_select(2);
    const auto start = board.now();
    display::display_init();
    const double took_ms = static_cast<double>(board.now() - start) / vboard::PS_PER_MS;
    RecordProperty("bring_up_virtual_ms", std::to_string(took_ms));
    std::printf("display_init took %.3f virtual ms\n", took_ms);
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
    EXPECT_TRUE(board.panel().ready());
    EXPECT_GT(took_ms, 66.0);
    EXPECT_LT(took_ms, 80.0);

    const auto lines = control_line_writes();
    // The low half of a set/reset register drives pins high and the high half drives them low. So
    // PE8 goes high then low, PD4 goes high, and PD1 goes low.
    ASSERT_TRUE(sequence_is(lines, {W(GPIOE_BSRR, 0x100), W(GPIOE_BSRR, 0x01000000), W(GPIOD_BSRR, 0x10),
                                    W(GPIOD_BSRR, 0x20000)}));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GT(lines[i].time - lines[i - 1].time, 2 * vboard::PS_PER_MS) << "a 2 ms wait after each change";
    }

    EXPECT_EQ(gfx::current_layer, &gfx::layer1);
    EXPECT_EQ(gfx::layer1.window_x, 0);
    EXPECT_EQ(gfx::layer1.window_y, 0);
    EXPECT_EQ(gfx::layer1.window_width, 320);
    EXPECT_EQ(gfx::layer1.window_height, 240);
    EXPECT_EQ(gfx::layer1.buffer_b, 0U) << "buffers are main's to set";
    auto& ltdc = board.get<vboard::Ltdc>();
    // Window positions are inclusive and count from the start of sync: 61 to 380 is 320 pixels,
    // and 8 to 247 is 240 lines.
    EXPECT_EQ(ltdc.peek(0x88) & 0x0FFF0FFF, (380U << 16) | 61U);
    EXPECT_EQ(ltdc.peek(0x8C) & 0x07FF07FF, (247U << 16) | 8U);
    EXPECT_EQ(writes(board.trace().accesses()).back(), W(SRCR, 1));
    EXPECT_EQ(board.get<vboard::Ltdc>().frame_rate_hz(), 60.0);
}

TEST_F(DisplayInitTest, ControlLinesAlreadyInPlaceAreLeftAlone)
{
    struct Case {
        const char* what;
        bool pd4_high, pd1_high, pe8_high;
        std::vector<Access> writes;
    };
    // PE8 is pulsed only when both PD4 and PE8 start low; either one high suppresses it. PD4 and
    // PD1 are each written only if not yet at their final level.
    const Case cases[] = {
        {"PD4 high: only PD1", true, true, false, {W(GPIOD_BSRR, 0x20000)}},
        {"PE8 high: not pulsed", false, true, true, {W(GPIOD_BSRR, 0x10), W(GPIOD_BSRR, 0x20000)}},
        {"PD1 low: not written",
         false,
         false,
         false,
         {W(GPIOE_BSRR, 0x100), W(GPIOE_BSRR, 0x01000000), W(GPIOD_BSRR, 0x10)}},
        {"all in place: nothing", true, false, false, {}},
    };
    for (const Case& c : cases) {
        power_up();
        set_control_lines(c.pd4_high, c.pd1_high, c.pe8_high);
        const vboard::Picoseconds start = board.now();
        display::display_init();
        EXPECT_TRUE(sequence_is(control_line_writes(), c.writes)) << c.what;
        // One 2 ms wait after each change made, none for a line left alone.
        const std::vector<vboard::Picoseconds> marks = control_line_marks(start);
        ASSERT_EQ(marks.size(), c.writes.size() + 2) << c.what;
        EXPECT_LT(marks[1] - marks[0], vboard::PS_PER_MS) << c.what << ": no wait before the first change";
        for (std::size_t i = 2; i < marks.size(); ++i) {
            EXPECT_GT(marks[i] - marks[i - 1], 2 * vboard::PS_PER_MS) << c.what << ": mark " << i;
            // One 2 ms delay may last up to about 3 ms, depending on where in a tick it starts,
            // while two would take more than 4 ms. The limit of 3.5 ms tells them apart.
            EXPECT_LT(marks[i] - marks[i - 1], 2 * vboard::PS_PER_MS + vboard::PS_PER_MS * 3 / 2)
                << c.what << ": one wait only, after mark " << i - 1;
        }
    }
}

}  // namespace
