// The controller's two layers as the display drives them: each layer's frame-buffer registers,
// window and enable, and the flip between its two buffers at a vertical blank. They act on the
// layer that gfx::layer_select chose, and keep its record (gfx/layer.hpp) up to date.
#pragma once

#include <cstdint>

namespace gfx {
struct DrawOps;
}  // namespace gfx

namespace display {

// Both records cleared, each given its register block; no layer chosen.
void layers_reset();
void layer_configure(uint32_t buffer_a, uint32_t buffer_b, uint16_t width, uint16_t height, uint8_t format,
                     const gfx::DrawOps* ops);
void layer_set_window(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void layer_enable(uint32_t on);
void layer_flip(uint32_t wait);

}  // namespace display
