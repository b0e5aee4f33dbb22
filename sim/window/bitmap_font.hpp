// A small fixed-width bitmap font for the window's labels and status lines: printable ASCII,
// each glyph 5x7 pixels in a cell of 6x9 (a column and two rows of spacing).
#pragma once

#include <string_view>

namespace sim {

constexpr unsigned GLYPH_WIDTH = 5;
constexpr unsigned GLYPH_HEIGHT = 7;
constexpr unsigned CELL_WIDTH = 6;
constexpr unsigned CELL_HEIGHT = 9;

// Whether the pixel at column x, row y of the glyph for `c` is set; characters outside
// printable ASCII are drawn as '?'.
bool glyph_pixel(char c, unsigned x, unsigned y);

// The width in pixels of `text` in one line (no spacing after the last glyph).
constexpr unsigned text_width(std::string_view text)
{
    return text.empty() ? 0 : static_cast<unsigned>(text.size()) * CELL_WIDTH - (CELL_WIDTH - GLYPH_WIDTH);
}

}  // namespace sim
