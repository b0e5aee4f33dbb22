#include "firmware/gfx/layer.hpp"

#include "firmware/board/reg.hpp"
#include "firmware/display/ltdc_registers.hpp"

namespace gfx {

FIRMWARE_ZERO_INIT Layer layer1;
FIRMWARE_ZERO_INIT Layer layer2;
FIRMWARE_ZERO_INIT Layer* current_layer;

namespace {

using namespace display;

// The controller fetches a line plus this many bytes; CFBLL must say so.
constexpr uint32_t CFBLL_EXTRA_BYTES = 7;
constexpr uint8_t FORMAT_COUNT = 8;
constexpr uint8_t BYTES_PER_PIXEL[FORMAT_COUNT] = {4, 3, 2, 2, 2, 1, 1, 2};
constexpr uint32_t LAYER_1 = 1;
constexpr uint32_t LAYER_2 = 2;

template <typename Tag>
inline reg::Register<Tag> layer_register(const Layer& layer, reg::Offset<Tag> offset)
{
    return layer.registers + offset;
}

void reload_now() { reg::write32(LTDC_SRCR, LTDC_SRCR_IMR.mask()); }
void reload_at_blanking() { reg::write32(LTDC_SRCR, LTDC_SRCR_VBR.mask()); }

void write_frame_buffer_registers(const Layer& layer)
{
    reg::write32(layer_register(layer, LTDC_LX_CFBAR), frame_buffer_at(layer.buffer_a));
    // A code the controller does not have leaves the programmed format as it was.
    if (layer.format < FORMAT_COUNT) {
        reg::write_field(layer_register(layer, LTDC_LX_PFCR), LTDC_LX_PFCR_PF, layer.format);
    }
    const uint32_t pitch = static_cast<uint32_t>(layer.buffer_width) * layer.bytes_per_pixel;
    reg::modify(layer_register(layer, LTDC_LX_CFBLR), LTDC_LX_CFBLR_CFBP.mask() | LTDC_LX_CFBLR_CFBLL.mask(),
                LTDC_LX_CFBLR_CFBP(pitch) | LTDC_LX_CFBLR_CFBLL(pitch + CFBLL_EXTRA_BYTES));
    reg::write_field(layer_register(layer, LTDC_LX_CFBLNR), LTDC_LX_CFBLNR_CFBLNBR, layer.buffer_height);
}

}  // namespace

uint8_t bytes_per_pixel_of(uint8_t format) { return format < FORMAT_COUNT ? BYTES_PER_PIXEL[format] : 0; }

void layers_reset()
{
    layer1 = Layer{};
    layer2 = Layer{};
    layer1.registers = LTDC_LAYER1;
    layer2.registers = LTDC_LAYER2;
    current_layer = nullptr;
}

void layer_select(uint32_t n)
{
    if (n == LAYER_1) {
        current_layer = &layer1;
    } else if (n == LAYER_2) {
        current_layer = &layer2;
    }
}

void layer_configure(uint32_t buffer_a, uint32_t buffer_b, uint16_t width, uint16_t height, uint8_t format,
                     const DrawOps* ops)
{
    Layer* layer = current_layer;
    if (layer == nullptr) {
        return;
    }
    layer->format = format;
    layer->bytes_per_pixel = bytes_per_pixel_of(format);
    layer->buffer_a = buffer_a;
    layer->buffer_b = buffer_b != 0 ? buffer_b : buffer_a;
    layer->buffer_width = width;
    layer->buffer_height = height;
    layer->ops = ops;
    layer->buffer_size = static_cast<uint32_t>(width) * height * layer->bytes_per_pixel;
    layer->back_buffer = layer->buffer_b;
    write_frame_buffer_registers(*layer);
    reload_now();
}

void layer_set_window(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    Layer* layer = current_layer;
    if (layer == nullptr) {
        return;
    }
    const reg::Value<LtdcTiming> bpcr = reg::read32(LTDC_BPCR);
    const uint32_t ahbp = LTDC_TIMING_H.get(bpcr);
    const uint32_t avbp = LTDC_TIMING_V.get(bpcr);
    layer->window_x = x;
    layer->window_y = y;
    layer->window_width = width;
    layer->window_height = height;
    reg::modify(layer_register(*layer, LTDC_LX_WHPCR), LTDC_LX_WH_START.mask() | LTDC_LX_WH_STOP.mask(),
                LTDC_LX_WH_START(ahbp + x + 1U) | LTDC_LX_WH_STOP(ahbp + x + width));
    reg::modify(layer_register(*layer, LTDC_LX_WVPCR), LTDC_LX_WV_START.mask() | LTDC_LX_WV_STOP.mask(),
                LTDC_LX_WV_START(avbp + y + 1U) | LTDC_LX_WV_STOP(avbp + y + height));
    reload_now();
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

void layer_enable(uint32_t on)
{
    Layer* layer = current_layer;
    if (layer == nullptr) {
        return;
    }
    reg::write_field(layer_register(*layer, LTDC_LX_CR), LTDC_LX_CR_LEN, on != 0 ? 1U : 0U);
    reload_at_blanking();
}

void layer_flip(uint32_t wait)
{
    Layer* layer = current_layer;
    if (layer == nullptr || layer->buffer_b == 0) {
        return;
    }
    if (layer->front_is_b == 0) {
        reg::write32(layer_register(*layer, LTDC_LX_CFBAR), frame_buffer_at(layer->buffer_b));
        layer->back_buffer = layer->buffer_a;
    } else {
        reg::write32(layer_register(*layer, LTDC_LX_CFBAR), frame_buffer_at(layer->buffer_a));
        layer->back_buffer = layer->buffer_b;
    }
    layer->front_is_b = layer->front_is_b != 0 ? 0 : 1;
    reload_at_blanking();
    if (wait != 0) {
        // The controller clears VBR once it has taken the new address.
        reg::wait_field(LTDC_SRCR, LTDC_SRCR_VBR, 0);
    }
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
