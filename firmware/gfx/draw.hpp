// Drawing operations on the back buffer of the current layer.
#pragma once

#include <cstdint>

namespace gfx {

// The operations a layer draws with, in slot order.
struct DrawOps {
    void (*put_pixel)(uint16_t x, uint16_t y, uint32_t colour);
    void (*paint_rect)(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t colour);
    // `source`: the address of width x height packed 16-bit pixels.
    void (*copy_rect)(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t source);
    void (*put_glyph)(uint16_t x, uint16_t y, uint8_t character);
};

// The operations for 16-bit pixels.
extern const DrawOps rgb565_ops;

void gfx_clear(uint32_t colour);

}  // namespace gfx
