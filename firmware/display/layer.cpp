/*
 * Keeps a record of each layer and programs the controller's layer registers from it. Apart from
 * layers_reset, the public functions work on gfx::current_layer and do nothing while it is null,
 * so a layer must be selected after a reset. The layer registers are shadowed: what is written
 * takes effect only at a reload, which each of these functions requests last, at once for set-up
 * and at vertical blanking for enabling and flipping.
 */
#include "firmware/display/layer.hpp"

#include "firmware/board/reg.hpp"
#include "firmware/display/ltdc_registers.hpp"
#include "firmware/gfx/layer.hpp"

namespace display {

namespace {

using gfx::current_layer;
using gfx::Layer;

// The controller fetches a line plus this many bytes; CFBLL must say so.
constexpr uint32_t CFBLL_EXTRA_BYTES = 7;

template <typename Tag>
inline reg::Register<Tag> layer_register(const Layer& layer, reg::Offset<Tag> offset)
{
    return layer.registers + offset;
}

void reload_now() { reg::write32(LTDC_SRCR, LTDC_SRCR_IMR.mask()); }
// Waiting for the blanking keeps a change from showing partway down a frame.
void reload_at_blanking() { reg::write32(LTDC_SRCR, LTDC_SRCR_VBR.mask()); }

void write_frame_buffer_registers(const Layer& layer)
{
    reg::write32(layer_register(layer, LTDC_LX_CFBAR), frame_buffer_at(layer.buffer_a));
    // A code the controller does not have leaves the programmed format as it was.
    if (layer.format < gfx::PIXEL_FORMAT_COUNT) {
        reg::write_field(layer_register(layer, LTDC_LX_PFCR), LTDC_LX_PFCR_PF, layer.format);
    }
    // The pitch is in bytes: 480 pixels of 2 bytes give 960, and the line length field then gets
    // 967.
    const uint32_t pitch = static_cast<uint32_t>(layer.buffer_width) * layer.bytes_per_pixel;
    reg::modify(layer_register(layer, LTDC_LX_CFBLR), LTDC_LX_CFBLR_CFBP.mask() | LTDC_LX_CFBLR_CFBLL.mask(),
                LTDC_LX_CFBLR_CFBP(pitch) | LTDC_LX_CFBLR_CFBLL(pitch + CFBLL_EXTRA_BYTES));
    reg::write_field(layer_register(layer, LTDC_LX_CFBLNR), LTDC_LX_CFBLNR_CFBLNBR, layer.buffer_height);
}

}  // namespace

// Changes only the records, no controller register. The register addresses are set after the
// records are cleared, as clearing would wipe them.
void layers_reset()
{
    gfx::layer1 = Layer{};
    gfx::layer2 = Layer{};
    gfx::layer1.registers = LTDC_LAYER1;
    gfx::layer2.registers = LTDC_LAYER2;
    current_layer = nullptr;
}

void layer_configure(uint32_t buffer_a, uint32_t buffer_b, uint16_t width, uint16_t height, uint8_t format,
                     const gfx::DrawOps* ops)
{
    Layer* layer = current_layer;
    if (layer == nullptr) {
        return;
    }
    layer->format = format;
    layer->bytes_per_pixel = gfx::bytes_per_pixel_of(format);
    layer->buffer_a = buffer_a;
    // With no second buffer both names mean the first, so drawing goes straight to the visible
    // buffer and a flip sets the same address again.
    layer->buffer_b = buffer_b != 0 ? buffer_b : buffer_a;
    layer->buffer_width = width;
    layer->buffer_height = height;
    layer->ops = ops;
    // The cast comes before the product: two uint16_t values would multiply as int, which 65535 by
    // 65535 overflows.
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
    // Window positions count from the start of the sync, so the back porch values must already be
    // programmed in BPCR when this is called.
    const reg::Value<LtdcTiming> bpcr = reg::read32(LTDC_BPCR);
    const uint32_t ahbp = LTDC_TIMING_H.get(bpcr);
    const uint32_t avbp = LTDC_TIMING_V.get(bpcr);
    layer->window_x = x;
    layer->window_y = y;
    layer->window_width = width;
    layer->window_height = height;
    // Start and stop are both inclusive: with ahbp 45, x 0 and width 480 they are 46 and 525,
    // which is 480 pixels.
    reg::modify(layer_register(*layer, LTDC_LX_WHPCR), LTDC_LX_WH_START.mask() | LTDC_LX_WH_STOP.mask(),
                LTDC_LX_WH_START(ahbp + x + 1U) | LTDC_LX_WH_STOP(ahbp + x + width));
    reg::modify(layer_register(*layer, LTDC_LX_WVPCR), LTDC_LX_WV_START.mask() | LTDC_LX_WV_STOP.mask(),
                LTDC_LX_WV_START(avbp + y + 1U) | LTDC_LX_WV_STOP(avbp + y + height));
    reload_now();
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
    // layer_configure never leaves buffer_b at 0 when buffer_a is set, so a 0 here means there is
    // no buffer to show.
    if (layer == nullptr || layer->buffer_b == 0) {
        return;
    }
    // The buffer going to the screen and the one released for drawing change places; front_is_b is
    // inverted afterwards to record it.
    if (layer->front_is_b == 0) {
        reg::write32(layer_register(*layer, LTDC_LX_CFBAR), frame_buffer_at(layer->buffer_b));
        layer->back_buffer = layer->buffer_a;
    } else {
        reg::write32(layer_register(*layer, LTDC_LX_CFBAR), frame_buffer_at(layer->buffer_a));
        layer->back_buffer = layer->buffer_b;
    }
    layer->front_is_b = layer->front_is_b != 0 ? 0 : 1;
    reload_at_blanking();
    // Without the wait, back_buffer already names the buffer that stays on screen until the
    // blanking, so drawing into it at once can be visible.
    if (wait != 0) {
        // The controller clears VBR once it has taken the new address.
        reg::wait_field(LTDC_SRCR, LTDC_SRCR_VBR, 0);
    }
}

}  // namespace display
