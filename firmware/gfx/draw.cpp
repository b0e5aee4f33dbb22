#include "firmware/gfx/draw.hpp"

#include "firmware/board/reg.hpp"
#include "firmware/gfx/font.hpp"
#include "firmware/gfx/layer.hpp"

namespace gfx {

namespace {

constexpr uint32_t PIXEL_MASK = 0xFFFF;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint8_t MOST_SIGNIFICANT_BIT = 0x80;

uint16_t pixel_value(uint32_t colour) { return static_cast<uint16_t>(colour & PIXEL_MASK); }

// The back buffer of the current layer as 16-bit pixels, or null when there is none to draw
// into (no current layer, or one that was never given a buffer).
uint16_t* back_pixels(const Layer*& layer)
{
    layer = current_layer;
    if (layer == nullptr || layer->back_buffer == 0) {
        return nullptr;
    }
    const uint32_t count = static_cast<uint32_t>(layer->buffer_width) * layer->buffer_height;
    return reg::memory_as<uint16_t>(layer->back_buffer, count);
}

// How much of a span from `start` with `length` lies within [0, limit).
uint32_t clipped(uint32_t start, uint32_t length, uint32_t limit)
{
    if (start >= limit) {
        return 0;
    }
    return length < limit - start ? length : limit - start;
}

uint32_t pixel_index(const Layer& layer, uint32_t x, uint32_t y) { return y * layer.buffer_width + x; }

void put_pixel(uint16_t x, uint16_t y, uint32_t colour)
{
    const Layer* layer = nullptr;
    uint16_t* pixels = back_pixels(layer);
    if (pixels == nullptr || x >= layer->buffer_width || y >= layer->buffer_height) {
        return;
    }
    pixels[pixel_index(*layer, x, y)] = pixel_value(colour);
}

// Rectangles are clipped to the buffer: nothing is ever written outside it.
void paint_rect(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t colour)
{
    const Layer* layer = nullptr;
    uint16_t* pixels = back_pixels(layer);
    if (pixels == nullptr) {
        return;
    }
    const uint32_t columns = clipped(x, width, layer->buffer_width);
    const uint32_t rows = clipped(y, height, layer->buffer_height);
    const uint16_t value = pixel_value(colour);
    for (uint32_t row = 0; row < rows; ++row) {
        uint16_t* line = pixels + pixel_index(*layer, x, y + row);
        for (uint32_t column = 0; column < columns; ++column) {
            line[column] = value;
        }
    }
}

void copy_rect(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t source)
{
    const Layer* layer = nullptr;
    uint16_t* pixels = back_pixels(layer);
    if (pixels == nullptr) {
        return;
    }
    const uint32_t columns = clipped(x, width, layer->buffer_width);
    const uint32_t rows = clipped(y, height, layer->buffer_height);
    if (columns == 0 || rows == 0) {
        return;
    }
    // The source stays one packed run of width x height pixels, whatever is clipped off.
    const uint16_t* from = reg::memory_as<const uint16_t>(source, static_cast<uint32_t>(width) * height);
    for (uint32_t row = 0; row < rows; ++row) {
        uint16_t* line = pixels + pixel_index(*layer, x, y + row);
        const uint16_t* source_line = from + row * width;
        for (uint32_t column = 0; column < columns; ++column) {
            line[column] = source_line[column];
        }
    }
}

bool glyph_bit(const uint8_t* glyph, uint32_t k)
{
    return (glyph[k / BITS_PER_BYTE] & (MOST_SIGNIFICANT_BIT >> (k % BITS_PER_BYTE))) != 0;
}

void put_glyph(uint16_t x, uint16_t y, uint8_t character)
{
    const Layer* layer = nullptr;
    uint16_t* pixels = back_pixels(layer);
    const uint32_t glyph_number = static_cast<uint32_t>(character) - FONT_FIRST_CODE;
    if (pixels == nullptr || glyph_number >= FONT_GLYPH_COUNT) {
        return;
    }
    const uint8_t* glyph = &font_5x8[glyph_number * GLYPH_BYTES];
    const uint16_t foreground = pixel_value(layer->foreground);
    const uint16_t background = pixel_value(layer->background);
    // A cell reaching past the buffer is clipped to it.
    const uint32_t columns = clipped(x, GLYPH_WIDTH, layer->buffer_width);
    const uint32_t rows = clipped(y, GLYPH_HEIGHT, layer->buffer_height);
    for (uint32_t row = 0; row < rows; ++row) {
        uint16_t* line = pixels + pixel_index(*layer, x, y + row);
        for (uint32_t column = 0; column < columns; ++column) {
            line[column] = glyph_bit(glyph, row * GLYPH_WIDTH + column) ? foreground : background;
        }
    }
}

}  // namespace

const DrawOps rgb565_ops = {put_pixel, paint_rect, copy_rect, put_glyph};

void gfx_clear(uint32_t colour)
{
    const Layer* layer = current_layer;
    if (layer == nullptr || layer->ops == nullptr) {
        return;
    }
    layer->ops->paint_rect(0, 0, layer->window_width, layer->window_height, colour);
}

}  // namespace gfx
