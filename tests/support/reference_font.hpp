// The 5x8 font written out a second time, glyph by glyph, apart from the firmware's own table,
// and the title screen drawn with it: a wrong bit in either copy shows as a difference.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// Column 0 ... 4 of row 0 ... 7 of the glyph of `code` (32 ... 127) is a foreground pixel.
bool glyph_pixel(uint8_t code, unsigned column, unsigned row);

// The title screen: "MANDELBROT" in white with its cells from (130, 116), the rest black;
// 320 x 240 RGB565 pixels, row 0 first.
std::vector<uint16_t> title_screen();

}  // namespace reference
