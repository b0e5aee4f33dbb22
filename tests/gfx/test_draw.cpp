/*
 * Checks the drawing operations against raw board memory instead of reading them back through the
 * drawing code. Each test starts from memory filled with one marker value, draws through the
 * selected layer's operation table or gfx_clear, then counts or reads the pixels that changed in
 * the back buffer. Most tests also count changes in the front buffer and just past the back
 * buffer, so a write that misses its target is caught. The last test calls the table directly
 * while no usable layer is selected.
 */
#include <gtest/gtest.h>

#include "firmware/gfx/draw.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/gfx/gfx_fixture.hpp"

namespace {

// The colours drawn here all differ from this value; a pixel painted with the marker itself would
// count as unchanged.
constexpr uint16_t UNTOUCHED = 0xA5A5;

// The fill comes last in SetUp, so the marker overwrites whatever the earlier steps left in the
// memory it covers.
class DrawTest : public LayerBoard {
protected:
    void SetUp() override
    {
        LayerBoard::SetUp();
        configure_layer1();
        fill_memory(UNTOUCHED);
    }
    // Looked up through current_layer at each call, so a layer must be selected before this is
    // used.
    const gfx::DrawOps& ops() { return *gfx::current_layer->ops; }
    // Pixels of the back buffer that differ from UNTOUCHED, and of everything else in memory.
    unsigned changed_in(uint32_t buffer, uint32_t bytes)
    {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(board.memory(buffer, bytes));
        unsigned n = 0;
        // Counts 16-bit pixels, so a size of 0x1000 bytes examines 2048 of them.
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            n += p[i] != UNTOUCHED ? 1U : 0U;
        }
        return n;
    }
    unsigned changed_outside_back_buffer()
    {
        // Covers the front buffer and the 0x1000 bytes after the back buffer, a little over six
        // rows of 320 pixels, where an overrun would land first.
        return changed_in(BUFFER_A, BUFFER_BYTES) + changed_in(BUFFER_B + BUFFER_BYTES, 0x1000);
    }
};

TEST_F(DrawTest, ClearPaintsTheWholeBackBufferAndNotTheFront)
{
    gfx::gfx_clear(0);
    EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), 320U * 240U);
    EXPECT_EQ(pixel(BUFFER_B, 0, 0), 0U);
    EXPECT_EQ(pixel(BUFFER_B, 319, 239), 0U);
    EXPECT_EQ(changed_outside_back_buffer(), 0U);
}

TEST_F(DrawTest, ClearPaintsTheWindowSizeFromTheBufferOrigin)
{
    // The window sits at (40, 30), yet the painted area must begin at (0, 0): the position belongs
    // to the display and not to the buffer.
    display::layer_set_window(40, 30, 100, 50);
    gfx::gfx_clear(0x12345);  // only the low 16 bits are a pixel
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            const bool inside = x < 100 && y < 50;
            ASSERT_EQ(pixel(BUFFER_B, x, y), inside ? 0x2345 : UNTOUCHED) << x << "," << y;
        }
    }
    EXPECT_EQ(changed_outside_back_buffer(), 0U);
}

TEST_F(DrawTest, PutPixelWritesInsideTheLayerOnly)
{
    struct Case {
        uint16_t x, y;
        bool written;
    };
    // (320, 0) has the same linear index as (0, 1), so it shows that x is checked by itself; (0,
    // 240) is the first pixel past the buffer.
    const Case cases[] = {{0, 0, true}, {319, 239, true}, {320, 0, false}, {0, 240, false}, {65535, 65535, false}};
    for (const Case& c : cases) {
        // Refilled for each case so that the counts do not add up across cases.
        fill_memory(UNTOUCHED);
        ops().put_pixel(c.x, c.y, 0xF800);
        EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), c.written ? 1U : 0U) << c.x << "," << c.y;
        if (c.written) {
            EXPECT_EQ(pixel(BUFFER_B, c.x, c.y), 0xF800);
        }
        EXPECT_EQ(changed_outside_back_buffer(), 0U);
    }
}

TEST_F(DrawTest, RectanglesAreClippedToTheBuffer)
{
    struct Case {
        uint16_t x, y, w, h;
        unsigned written;
    };
    // At (310, 235) a 20x20 rectangle keeps columns 310 to 319 and rows 235 to 239, hence 10 * 5.
    // An x of 400 leaves no column at all, and the largest sizes must clip to the full buffer.
    const Case cases[] = {
        {10, 20, 0, 5, 0},          {10, 20, 5, 0, 0},  {10, 20, 3, 2, 6},
        {310, 235, 20, 20, 10 * 5}, {400, 10, 5, 5, 0}, {0, 0, 65535, 65535, 320 * 240},
    };
    for (const Case& c : cases) {
        fill_memory(UNTOUCHED);
        ops().paint_rect(c.x, c.y, c.w, c.h, 0x07E0);
        EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), c.written) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(changed_outside_back_buffer(), 0U);
    }
    fill_memory(UNTOUCHED);
    // Columns 318 and 319 are visible; 320 and 321 would land on columns 0 and 1 of the next row
    // if the width were not cut.
    ops().paint_rect(318, 0, 4, 2, 0x07E0);
    EXPECT_EQ(pixel(BUFFER_B, 0, 1), UNTOUCHED) << "a clipped row does not wrap onto the next line";
    EXPECT_EQ(pixel(BUFFER_B, 319, 1), 0x07E0);
}

TEST_F(DrawTest, CopyReadsOnePackedRunRowByRow)
{
    constexpr uint32_t SOURCE = 0x24000000;
    auto* source = reinterpret_cast<uint16_t*>(board.memory(SOURCE, 12));
    const uint16_t values[6] = {1, 2, 3, 4, 5, 6};
    std::copy(std::begin(values), std::end(values), source);
    ops().copy_rect(7, 9, 3, 2, SOURCE);
    EXPECT_EQ(pixel(BUFFER_B, 7, 9), 1);
    EXPECT_EQ(pixel(BUFFER_B, 8, 9), 2);
    EXPECT_EQ(pixel(BUFFER_B, 9, 9), 3);
    EXPECT_EQ(pixel(BUFFER_B, 7, 10), 4);
    EXPECT_EQ(pixel(BUFFER_B, 9, 10), 6);
    EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), 6U);
    // Clipped at the right edge, the source keeps its own row length.
    fill_memory(UNTOUCHED);
    // Written again so that the copy does not depend on whether the refill reached the source.
    std::copy(std::begin(values), std::end(values), source);
    ops().copy_rect(318, 0, 3, 2, SOURCE);
    EXPECT_EQ(pixel(BUFFER_B, 318, 0), 1);
    EXPECT_EQ(pixel(BUFFER_B, 319, 0), 2);
    // The second row starts at the fourth value: the hidden 3 is skipped, not carried over to the
    // next row.
    EXPECT_EQ(pixel(BUFFER_B, 318, 1), 4);
    EXPECT_EQ(pixel(BUFFER_B, 319, 1), 5);
    EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), 4U);
}

TEST_F(DrawTest, AfterAFlipTheSameCallWritesTheOtherBuffer)
{
    start_controller();
    display::layer_flip(1);
    // gfx_clear takes no buffer argument, so it must find the new back buffer by itself after the
    // flip.
    gfx::gfx_clear(0x001F);
    EXPECT_EQ(changed_in(BUFFER_A, BUFFER_BYTES), 320U * 240U);
    EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES), 0U);
}

TEST_F(DrawTest, WithoutALayerOrBufferNothingIsDrawn)
{
    // Named directly because ops() would dereference the null current_layer set below.
    const gfx::DrawOps& table = gfx::rgb565_ops;
    gfx::current_layer = nullptr;
    gfx::gfx_clear(0);
    table.put_pixel(1, 1, 0);
    table.paint_rect(0, 0, 10, 10, 0);
    table.copy_rect(0, 0, 2, 2, 0x24000000);
    table.put_glyph(0, 0, 'A');
    display::layers_reset();
    gfx::layer_select(2);  // selected but never configured: no buffer, no operations
    gfx::gfx_clear(0);
    table.paint_rect(0, 0, 10, 10, 0);
    EXPECT_EQ(changed_in(BUFFER_B, BUFFER_BYTES) + changed_outside_back_buffer(), 0U);
}

}  // namespace
