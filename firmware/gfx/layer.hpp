// The records of the controller's two layers: where each one's buffers are, which is drawn into,
// and its glyph colours. The controller's layer registers are the display's (display/layer.hpp).
#pragma once

#include <cstdint>

namespace gfx {

struct DrawOps;

// The controller's pixel-format codes (LxPFCR PF).
enum PixelFormat : uint8_t {
    ARGB8888 = 0,
    RGB888 = 1,
    RGB565 = 2,
    ARGB1555 = 3,
    ARGB4444 = 4,
    L8 = 5,
    AL44 = 6,
    AL88 = 7,
};
constexpr uint8_t PIXEL_FORMAT_COUNT = 8;

struct Layer {
    uint32_t registers;    // the layer's block, at its LxCR
    uint32_t back_buffer;  // the buffer the drawing operations write into
    uint32_t buffer_a;
    uint32_t buffer_b;  // = buffer_a when single-buffered; 0 until configured
    uint16_t buffer_width;
    uint16_t buffer_height;
    uint32_t buffer_size;  // bytes of one buffer
    uint8_t format;        // a PixelFormat code
    uint8_t bytes_per_pixel;
    uint16_t window_x;
    uint16_t window_y;
    uint16_t window_width;
    uint16_t window_height;
    uint32_t foreground;  // glyph colours; a 16-bit buffer takes the low 16 bits
    uint32_t background;
    const DrawOps* ops;
    uint8_t front_is_b;  // 1 when buffer_b is on screen
};

extern Layer layer1;
extern Layer layer2;
extern Layer* current_layer;

// Bytes per pixel of a format code; 0 for a code the controller does not have.
[[nodiscard]] uint8_t bytes_per_pixel_of(uint8_t format);

// The layer that the drawing operations and the display's layer operations act on: 1 or 2;
// another number leaves the choice as it was.
void layer_select(uint32_t n);
void layer_set_colours(uint32_t foreground, uint32_t background);
// The buffer on screen; 0 with no layer chosen.
[[nodiscard]] uint32_t layer_front_buffer();

}  // namespace gfx
