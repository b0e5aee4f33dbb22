/*
 * Keeps the two layer records and the pointer to the chosen one, which layer_select sets and the
 * colour and front-buffer functions read. While that pointer is null, colour changes are dropped
 * and the front buffer reads as 0.
 */
#include "firmware/gfx/layer.hpp"

#include "firmware/board/reg.hpp"

namespace gfx {

FIRMWARE_ZERO_INIT Layer layer1;
FIRMWARE_ZERO_INIT Layer layer2;
FIRMWARE_ZERO_INIT Layer* current_layer;

namespace {

// Indexed by PixelFormat code: RGB888 is code 1, giving 3 bytes.
constexpr uint8_t BYTES_PER_PIXEL[PIXEL_FORMAT_COUNT] = {4, 3, 2, 2, 2, 1, 1, 2};
constexpr uint32_t LAYER_1 = 1;
constexpr uint32_t LAYER_2 = 2;

}  // namespace

uint8_t bytes_per_pixel_of(uint8_t format) { return format < PIXEL_FORMAT_COUNT ? BYTES_PER_PIXEL[format] : 0; }

void layer_select(uint32_t n)
{
    if (n == LAYER_1) {
        current_layer = &layer1;
    } else if (n == LAYER_2) {
        current_layer = &layer2;
    }
}

void layer_set_colours(uint32_t foreground, uint32_t background)
{
    Layer* layer = current_layer;
    if (layer == nullptr) {
        return;
    }
    layer->foreground = foreground;
    layer->background = background;
}

uint32_t layer_front_buffer()
{
    const Layer* layer = current_layer;
    if (layer == nullptr) {
        return 0;
    }
    return layer->front_is_b != 0 ? layer->buffer_b : layer->buffer_a;
}

}  // namespace gfx
