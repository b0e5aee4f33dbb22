/*
 * Checks that a display layer's software record and the controller's layer registers stay in step.
 * Selecting a layer sets the current record; configure, window, enable and flip then act on it and
 * finish their writes with one to SRCR, while colours stay in the record. The controller model
 * keeps two values per register: peek gives what was written, active gives what is in use, and a
 * reload moves one to the other. The tests use both views, along with the exact order of accesses
 * in the trace.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/gfx/draw.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/gfx/gfx_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/ltdc.hpp"

namespace {

using namespace expect;
using gfx::layer1;

constexpr uint32_t L1 = 0x50001084;
constexpr uint32_t CR = L1, WHPCR = L1 + 0x04, WVPCR = L1 + 0x08, PFCR = L1 + 0x10, CFBAR = L1 + 0x28,
                   CFBLR = L1 + 0x2C, CFBLNR = L1 + 0x30;
// SRCR takes the written registers into use: 1 at once, 2 at the next vertical blanking.
constexpr uint32_t BPCR = 0x5000100C, SRCR = 0x50001024;

class LayerTest : public LayerBoard {
protected:
    vboard::Ltdc& ltdc() { return board.get<vboard::Ltdc>(); }
};

TEST_F(LayerTest, ResetBindsBothRecordsAndSelectsNone)
{
    gfx::layer_select(2);
    display::layers_reset();
    EXPECT_EQ(gfx::layer1.registers, L1);
    EXPECT_EQ(gfx::layer2.registers, 0x50001104U);
    EXPECT_EQ(gfx::current_layer, nullptr);
    EXPECT_EQ(gfx::layer1.buffer_b, 0U);
}

TEST_F(LayerTest, ConfigureDerivesBytesPerPixelAndProgramsTheBufferRegisters)
{
    struct Case {
        uint8_t format;
        uint8_t bytes_per_pixel;
    };
    // Format 8 is outside the controller's eight codes; it gives 0 bytes per pixel, hence pitch
    // and buffer size 0 and a CFBLR value of 7.
    const Case cases[] = {{0, 4}, {1, 3}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {7, 2}, {8, 0}};
    for (const Case& c : cases) {
        power_up();
        gfx::layer_select(1);
        display::layer_configure(BUFFER_A, BUFFER_B, 320, 240, c.format, &gfx::rgb565_ops);
        const uint32_t pitch = 320U * c.bytes_per_pixel;
        EXPECT_EQ(layer1.bytes_per_pixel, c.bytes_per_pixel) << int(c.format);
        EXPECT_EQ(layer1.buffer_size, pitch * 240U) << int(c.format);
        EXPECT_EQ(layer1.format, c.format);
        std::vector<Access> expected{W(CFBAR, BUFFER_A)};
        if (c.format < 8) {  // a code the controller lacks leaves PF alone
            expected.insert(expected.end(), {R(PFCR, 0), W(PFCR, c.format)});
        }
        // The controller wants the line length plus 7 in the low half and the distance between
        // lines in the high half. The last write takes everything into use at once.
        expected.insert(expected.end(),
                        {R(CFBLR, 0), W(CFBLR, (pitch << 16) | (pitch + 7)), R(CFBLNR, 0), W(CFBLNR, 240), W(SRCR, 1)});
        EXPECT_TRUE(sequence_is(board.trace().accesses(), expected)) << "format " << int(c.format);
        if (c.format == gfx::RGB565) {
            // CFBP 640, CFBLL 647, 153,600 bytes, and the controller took it at once.
            EXPECT_EQ(layer1.buffer_size, 153'600U);
            EXPECT_EQ(ltdc().active(1, vboard::LTDC_LX_CFBLR), 0x02800287U);
        }
    }
}

TEST_F(LayerTest, ConfigureKeepsTheReservedBitsOfTheBufferRegisters)
{
    // Bits outside the fields are set beforehand; for CFBLR, 0xE000E000 with pitch 640 and length
    // 647 merged in gives 0xE280E287.
    ltdc().poke(0x84 + 0x2C, 0xE000E000);
    ltdc().poke(0x84 + 0x30, 0xFFFFF800);
    ltdc().poke(0x84 + 0x10, 0xFFFFFFF8);
    configure_layer1();
    EXPECT_EQ(ltdc().peek(0x84 + 0x2C), 0xE280E287U);
    EXPECT_EQ(ltdc().peek(0x84 + 0x30), 0xFFFFF8F0U);
    EXPECT_EQ(ltdc().peek(0x84 + 0x10), 0xFFFFFFFAU);
}

TEST_F(LayerTest, TwoFlipsReturnToTheConfiguredState)
{
    // A waiting flip ends when the controller takes the new address at blanking, so the controller
    // has to be running first.
    start_controller();
    configure_layer1();
    struct State {
        uint32_t cfbar, back, front;
        uint8_t front_is_b;
    };
    const State states[] = {{BUFFER_A, BUFFER_B, BUFFER_A, 0},
                            {BUFFER_B, BUFFER_A, BUFFER_B, 1},
                            {BUFFER_A, BUFFER_B, BUFFER_A, 0}};
    // Round 0 checks the state straight after configuring; each later round flips once before
    // checking, so three rounds make two flips.
    for (unsigned flips = 0; flips < 3; ++flips) {
        if (flips > 0) {
            display::layer_flip(1);
            EXPECT_EQ(board.read(SRCR, 4), 0U) << "the wait ends once the controller took the address";
        }
        const State& s = states[flips];
        EXPECT_EQ(ltdc().peek(0x84 + 0x28), s.cfbar) << flips;
        EXPECT_EQ(ltdc().active(1, vboard::LTDC_LX_CFBAR), s.cfbar) << flips;
        EXPECT_EQ(layer1.back_buffer, s.back) << flips;
        EXPECT_EQ(gfx::layer_front_buffer(), s.front) << flips;
        EXPECT_EQ(layer1.front_is_b, s.front_is_b) << flips;
    }
}

TEST_F(LayerTest, FlipWithoutWaitLeavesTheReloadPending)
{
    start_controller();
    configure_layer1();
    board.trace().clear();
    // No wait means no polling read of SRCR either: the trace holds the two writes and nothing
    // else.
    display::layer_flip(0);
    EXPECT_TRUE(sequence_is(board.trace().accesses(), {W(CFBAR, BUFFER_B), W(SRCR, 2)}));
    EXPECT_EQ(ltdc().active(1, vboard::LTDC_LX_CFBAR), BUFFER_A) << "still on screen until the blanking";
}

TEST_F(LayerTest, SingleBufferedLayerFlipsOnlyTheFlag)
{
    start_controller();
    gfx::layer_select(1);
    // A second buffer address of 0 makes buffer B the same as buffer A, so a flip rewrites the
    // same address and the picture stays put while the flag still changes.
    display::layer_configure(BUFFER_A, 0, 320, 240, gfx::RGB565, &gfx::rgb565_ops);
    EXPECT_EQ(layer1.buffer_b, BUFFER_A);
    EXPECT_EQ(layer1.back_buffer, BUFFER_A);
    board.trace().clear();
    display::layer_flip(1);
    EXPECT_EQ(layer1.front_is_b, 1);
    EXPECT_EQ(gfx::layer_front_buffer(), BUFFER_A);
    EXPECT_TRUE(contains_in_order(board.trace().accesses(), {W(CFBAR, BUFFER_A), W(SRCR, 2)}));
}

TEST_F(LayerTest, FlipOfANeverConfiguredLayerWritesNothing)
{
    gfx::layer_select(1);
    // The record has no buffer yet, and a flip that went ahead would point the controller at
    // address 0.
    display::layer_flip(1);
    EXPECT_TRUE(board.trace().accesses().empty());
    EXPECT_EQ(layer1.front_is_b, 0);
}

TEST_F(LayerTest, WithoutACurrentLayerEveryOperationDoesNothing)
{
    gfx::layer_select(0);
    gfx::layer_select(3);
    EXPECT_EQ(gfx::current_layer, nullptr);
    display::layer_configure(BUFFER_A, BUFFER_B, 320, 240, gfx::RGB565, &gfx::rgb565_ops);
    display::layer_set_window(0, 0, 320, 240);
    gfx::layer_set_colours(1, 2);
    display::layer_enable(1);
    display::layer_flip(1);
    EXPECT_EQ(gfx::layer_front_buffer(), 0U);
    EXPECT_TRUE(board.trace().accesses().empty());
    EXPECT_EQ(layer1.buffer_a, 0U);
    EXPECT_EQ(layer1.foreground, 0U);
    // A number out of range leaves the selection alone and does not clear it, which starting from
    // no selection could not show.
    gfx::layer_select(2);
    gfx::layer_select(7);
    EXPECT_EQ(gfx::current_layer, &gfx::layer2);
}

TEST_F(LayerTest, WindowFollowsTheBackPorchesAndKeepsReservedBits)
{
    struct Case {
        uint32_t bpcr;
        uint16_t x, y, w, h;
        uint32_t whpcr, wvpcr;  // position fields
    };
    // Start is back porch + position + 1 and stop is back porch + position + size. 0x003C0007
    // gives porches 60 and 7, so x 40 with width 100 runs from 101 to 200, and y 30 with height 50
    // from 38 to 87.
    const Case cases[] = {
        {0x003C0007, 0, 0, 320, 240, (380U << 16) | 61U, (247U << 16) | 8U},
        {0x003C0007, 40, 30, 100, 50, (200U << 16) | 101U, (87U << 16) | 38U},
        {0x00100003, 0, 0, 320, 240, (336U << 16) | 17U, (243U << 16) | 4U},
    };
    for (const Case& c : cases) {
        power_up();
        ltdc().poke(vboard::LTDC_BPCR, c.bpcr);
        ltdc().poke(0x84 + 0x04, 0xF000F000);
        ltdc().poke(0x84 + 0x08, 0xF800F800);
        gfx::layer_select(1);
        display::layer_set_window(c.x, c.y, c.w, c.h);
        // One read of BPCR serves both directions, and one reload covers both window registers.
        EXPECT_TRUE(sequence_is(board.trace().accesses(),
                                {R(BPCR, c.bpcr), R(WHPCR, 0xF000F000), W(WHPCR, 0xF000F000 | c.whpcr),
                                 R(WVPCR, 0xF800F800), W(WVPCR, 0xF800F800 | c.wvpcr), W(SRCR, 1)}));
        EXPECT_EQ(layer1.window_x, c.x);
        EXPECT_EQ(layer1.window_y, c.y);
        EXPECT_EQ(layer1.window_width, c.w);
        EXPECT_EQ(layer1.window_height, c.h);
    }
}

TEST_F(LayerTest, EnableSetsOrClearsLenThenReloadsAtBlanking)
{
    struct Case {
        uint32_t on;
        uint32_t cr_before, cr_after;
    };
    // 5 enables just as 1 does, so the argument is a truth value and is not copied into CR; bits 4
    // and 1 are kept.
    const Case cases[] = {{1, 0x10, 0x11}, {5, 0x10, 0x11}, {0, 0x13, 0x12}};
    for (const Case& c : cases) {
        power_up();
        ltdc().poke(0x84, c.cr_before);
        gfx::layer_select(1);
        display::layer_enable(c.on);
        EXPECT_TRUE(sequence_is(board.trace().accesses(), {R(CR, c.cr_before), W(CR, c.cr_after), W(SRCR, 2)})) << c.on;
    }
}

TEST_F(LayerTest, ColoursAreRecordedWithoutRegisterWrites)
{
    gfx::layer_select(1);
    gfx::layer_set_colours(0xFFFF, 0x1234);
    EXPECT_EQ(layer1.foreground, 0xFFFFU);
    EXPECT_EQ(layer1.background, 0x1234U);
    EXPECT_TRUE(board.trace().accesses().empty());
}

}  // namespace
