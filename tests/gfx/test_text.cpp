/*
 * Checks the font table and the text drawing built on it. The font tests unpack glyphs from the
 * firmware's table into readable rows. The drawing tests put glyphs or strings into the back
 * buffer, in white on black over a marker value, and compare cells with a separate reference font
 * or count pixels by colour. A cell is 5 columns by 8 rows, and text moves on 6 columns per byte,
 * leaving a gap column that is not painted.
 */
#include <gtest/gtest.h>

#include <string>

#include "firmware/gfx/draw.hpp"
#include "firmware/gfx/font.hpp"
#include "firmware/gfx/layer.hpp"
#include "firmware/gfx/text.hpp"
#include "tests/gfx/gfx_fixture.hpp"
#include "tests/support/reference_font.hpp"

namespace {

// Differs from both text colours, so painted foreground, painted background and unpainted pixels
// can be counted apart.
constexpr uint16_t UNTOUCHED = 0xA5A5;
constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;

// The rows of a glyph as the firmware's table gives them: 8 strings of 5 columns.
std::string rows_of(uint8_t code)
{
    // Five bytes per glyph, starting at code 32: 'A' is 65, so its bytes begin at 33 * 5 = 165.
    // The code must lie in 32 to 127, or the pointer leaves the table.
    const uint8_t* g = &gfx::font_5x8[(code - 32U) * 5U];
    std::string out;
    for (unsigned k = 0; k < 40; ++k) {
        // The 40 pixels are packed without padding, highest bit first, so rows straddle bytes: row
        // 1 is bits 5 to 9, three from byte 0 and two from byte 1.
        out += ((g[k / 8] >> (7 - k % 8)) & 1U) != 0 ? '1' : '0';
        if (k % 5 == 4 && k != 39) {
            out += ' ';
        }
    }
    return out;
}

TEST(Font, TellingGlyphsHaveTheirRows)
{
    struct Case {
        uint8_t code;
        const char* rows;
    };
    const Case cases[] = {
        {' ', "00000 00000 00000 00000 00000 00000 00000 00000"},
        {'A', "01110 10001 10001 10001 11111 10001 10001 00000"},
        {'M', "10001 11011 10101 10001 10001 10001 10001 00000"},
        {'g', "00000 00000 01111 10001 10001 01111 00001 01110"},
        {'~', "01010 10100 00000 00000 00000 00000 00000 00000"},
        {127, "00000 00000 00000 00000 00000 00000 00000 00000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows_of(c.code), c.rows) << "code " << int(c.code);
    }
    EXPECT_EQ(gfx::GLYPH_ADVANCE, 6U);
}

TEST(Font, OnlyDescendersAndTheLowLineReachRowSeven)
{
    const std::string descenders = "gjpqy,;_";
    for (unsigned code = 32; code < 128; ++code) {
        // Each row takes five digits and a space, so row 7 starts at character 7 * 6 = 42.
        const bool row7 = rows_of(static_cast<uint8_t>(code)).substr(42) != "00000";
        EXPECT_EQ(row7, descenders.find(static_cast<char>(code)) != std::string::npos) << "code " << code;
    }
    EXPECT_EQ(rows_of('_'), "00000 00000 00000 00000 00000 00000 00000 11111");
}

class TextTest : public LayerBoard {
protected:
    void SetUp() override
    {
        // The layer must be selected before the colours are set, as they go into the current
        // layer's record. The fill comes last to cover earlier writes.
        LayerBoard::SetUp();
        configure_layer1();
        gfx::layer_set_colours(WHITE, BLACK);
        fill_memory(UNTOUCHED);
    }
    uint16_t back(unsigned x, unsigned y) { return pixel(BUFFER_B, x, y); }
    // The cell at (x, y) shows `code` in white on black, as the font's own copy draws it.
    ::testing::AssertionResult shows(unsigned x, unsigned y, uint8_t code)
    {
        for (unsigned r = 0; r < 8; ++r) {
            for (unsigned c = 0; c < 5; ++c) {
                // The expected pixel comes from the reference copy, so an error in the firmware's
                // table shows up here as well.
                const uint16_t expected = reference::glyph_pixel(code, c, r) ? WHITE : BLACK;
                if (back(x + c, y + r) != expected) {
                    return ::testing::AssertionFailure() << "'" << char(code) << "' at " << x << "," << y << ": pixel "
                                                         << c << "," << r << " differs";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    unsigned count(uint16_t value)
    {
        unsigned n = 0;
        for (unsigned i = 0; i < 320U * 240U; ++i) {
            n += pixels(BUFFER_B)[i] == value ? 1U : 0U;
        }
        return n;
    }
};

TEST_F(TextTest, GlyphAWritesItsEighteenPixelsAndTheRestOfItsCell)
{
    gfx::current_layer->ops->put_glyph(10, 20, 'A');
    // The rows of 'A' hold 3 + 3 * 2 + 5 + 2 * 2 = 18 set pixels. The other 22 of the cell's 40
    // must be painted too, in the background colour.
    EXPECT_EQ(count(WHITE), 18U);
    EXPECT_EQ(count(BLACK), 22U);
    EXPECT_TRUE(shows(10, 20, 'A'));
    for (unsigned r = 0; r < 8; ++r) {
        EXPECT_EQ(back(15, 20 + r), UNTOUCHED) << "the gap column is not part of the cell";
    }
}

TEST_F(TextTest, TitleDrawsTenCellsAndLeavesTheGapColumns)
{
    gfx::gfx_clear(0);
    gfx::gfx_draw_text(130, 116, "MANDELBROT");
    const std::string title = "MANDELBROT";
    for (unsigned i = 0; i < title.size(); ++i) {
        EXPECT_TRUE(shows(130 + 6 * i, 116, static_cast<uint8_t>(title[i])));
    }
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            // Cells start at 130, 136 and so on to 184, so the last ends at 188. A remainder of 5
            // marks a gap column, such as 135, which keeps the cleared colour.
            const bool in_cell = x >= 130 && x <= 188 && (x - 130) % 6 != 5 && y >= 116 && y <= 123;
            if (!in_cell) {
                ASSERT_EQ(back(x, y), BLACK) << x << "," << y;
            }
        }
    }
}

TEST_F(TextTest, EveryGlyphDrawsAsTheFontGivesIt)
{
    for (unsigned code = 32; code < 128; ++code) {
        const unsigned cell = code - 32;
        // Lays out 32 glyphs to a line on three lines. Code 126 is cell 94 and lands at x = 180, y
        // = 20.
        const unsigned x = 6 * (cell % 32), y = 10 * (cell / 32);
        gfx::current_layer->ops->put_glyph(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                           static_cast<uint8_t>(code));
        EXPECT_TRUE(shows(x, y, static_cast<uint8_t>(code))) << "code " << code;
    }
}

// Just outside the font on either side: nothing is drawn, in particular nothing from the bytes
// beyond the table's end; the codes at its edges paint their whole cell.
TEST_F(TextTest, OnlyCodesThirtyTwoToOneTwentySevenDraw)
{
    const struct {
        uint8_t code;
        bool draws;
    } cases[] = {{31, false}, {32, true}, {127, true}, {128, false}};
    for (const auto& c : cases) {
        fill_memory(UNTOUCHED);
        gfx::current_layer->ops->put_glyph(40, 40, c.code);
        EXPECT_EQ(count(UNTOUCHED), 320U * 240U - (c.draws ? 40U : 0U)) << "code " << int(c.code);
        // The two edge codes, 32 and 127, are blank glyphs, so all 40 pixels of their cell are
        // background.
        EXPECT_EQ(count(BLACK), c.draws ? 40U : 0U) << "code " << int(c.code);
    }
}

TEST_F(TextTest, BytesOutsideTheFontAreSkippedButAdvance)
{
    // The literal is split because B is a hex digit: written in one piece, the escape would run on
    // as \xC8B.
    gfx::gfx_draw_text(0, 0,
                       "A\n\xC8"
                       "B");
    EXPECT_TRUE(shows(0, 0, 'A'));
    // The two skipped bytes still take 6 columns each, so columns 6 to 17 stay unpainted and B
    // starts at 18.
    for (unsigned x = 6; x < 18; ++x) {
        EXPECT_EQ(back(x, 3), UNTOUCHED) << x;
    }
    EXPECT_TRUE(shows(18, 0, 'B'));
}

TEST_F(TextTest, SpaceAndDeletePaintTheirWholeCellInBackground)
{
    gfx::gfx_draw_text(0, 0, " \x7F");
    EXPECT_EQ(count(BLACK), 80U);
    EXPECT_EQ(back(5, 0), UNTOUCHED);
}

TEST_F(TextTest, EmptyTextAndNoLayerDrawNothing)
{
    gfx::gfx_draw_text(0, 0, "");
    gfx::current_layer = nullptr;
    gfx::gfx_draw_text(0, 0, "MANDELBROT");
    // Covers the second way to have nothing to draw with: a layer is current, but it was never
    // given a table.
    gfx::layer_select(2);  // no operations on layer 2
    gfx::gfx_draw_text(0, 0, "MANDELBROT");
    EXPECT_EQ(count(UNTOUCHED), 320U * 240U);
}

TEST_F(TextTest, ColoursTakeEffectFromTheNextCall)
{
    gfx::gfx_draw_text(0, 0, "A");
    gfx::layer_set_colours(0xF800, 0x001F);
    gfx::gfx_draw_text(6, 0, "A");
    EXPECT_TRUE(shows(0, 0, 'A'));
    // The top row of 'A' is 01110, so column 6 shows the new background and column 7 the new
    // foreground. The first letter keeps its old colours.
    EXPECT_EQ(back(6, 0), 0x001F);
    EXPECT_EQ(back(7, 0), 0xF800);
}

TEST_F(TextTest, ACellPastTheBufferEdgeIsClipped)
{
    gfx::current_layer->ops->put_glyph(317, 236, 'M');
    // Columns 317 to 319 and rows 236 to 239 are all that fits of the cell.
    EXPECT_EQ(count(WHITE) + count(BLACK), 3U * 4U);
    EXPECT_EQ(back(317, 236), WHITE);
    // Without clipping, the fourth column of the glyph's first row would land here.
    EXPECT_EQ(back(0, 237), UNTOUCHED) << "no wrap onto the next line";
    // 640 bytes are one full row of pixels directly behind the back buffer.
    const auto* after = reinterpret_cast<const uint16_t*>(board.memory(BUFFER_B + BUFFER_BYTES, 640));
    for (unsigned i = 0; i < 320; ++i) {
        ASSERT_EQ(after[i], UNTOUCHED) << "nothing past the buffer";
    }
}

}  // namespace
