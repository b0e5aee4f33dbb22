// The built-in 5x8 font: 96 glyphs for the character codes 32 to 127.
#pragma once

#include <cstdint>

namespace gfx {

constexpr uint32_t FONT_FIRST_CODE = 32;
constexpr uint32_t FONT_GLYPH_COUNT = 96;
constexpr uint32_t GLYPH_BYTES = 5;
constexpr uint32_t GLYPH_WIDTH = 5;
constexpr uint32_t GLYPH_HEIGHT = 8;
// From one cell to the next: the glyph and one column of gap.
constexpr uint32_t GLYPH_ADVANCE = 6;

// Each glyph is a 40-bit stream, byte 0 first, most significant bit first: 8 rows of 5 columns,
// top to bottom and left to right; rows do not start on byte boundaries.
extern const uint8_t font_5x8[FONT_GLYPH_COUNT * GLYPH_BYTES];

}  // namespace gfx
