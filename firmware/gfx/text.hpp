// Text in the 5x8 font, one line, through the current layer's glyph operation.
#pragma once

#include <cstdint>

namespace gfx {

void gfx_draw_text(uint16_t x, uint16_t y, const char* text);

}  // namespace gfx
