/*
 * Sends a string to the current layer one byte at a time, moving right by GLYPH_ADVANCE per
 * character and never wrapping to a new line; without a layer nothing is drawn.
 */
#include "firmware/gfx/text.hpp"

#include "firmware/gfx/draw.hpp"
#include "firmware/gfx/font.hpp"
#include "firmware/gfx/layer.hpp"

namespace gfx {

void gfx_draw_text(uint16_t x, uint16_t y, const char* text)
{
    if (current_layer == nullptr) {
        return;
    }
    uint32_t running_x = x;
    for (const char* c = text; *c != '\0'; ++c) {
        const Layer* layer = current_layer;
        if (layer != nullptr && layer->ops != nullptr) {
            layer->ops->put_glyph(static_cast<uint16_t>(running_x), y, static_cast<uint8_t>(*c));
        }
        running_x += GLYPH_ADVANCE;
    }
}

}  // namespace gfx
