// The LCD-TFT controller: its pins, timing, background and blending defaults.
#pragma once

#include <cstdint>

#include "firmware/board/wiring.hpp"

namespace display {

struct LcdPin {
    uint32_t port;       // GPIO register block
    uint32_t pins;       // exactly one pin
    uint32_t alternate;  // alternate-function number
};

constexpr uint32_t LCD_PIN_COUNT = board::wiring::LCD_PIN_COUNT;
// The panel's active area: the pixels it shows, one frame buffer's worth (memory_map.hpp).
constexpr uint16_t LCD_ACTIVE_WIDTH = 320;
constexpr uint16_t LCD_ACTIVE_HEIGHT = 240;
extern const LcdPin LCD_PINS[LCD_PIN_COUNT];

void lcd_controller_init();
void layer_blending_defaults(uint32_t n);
[[nodiscard]] uint32_t vsync_active();

}  // namespace display
