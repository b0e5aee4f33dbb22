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
extern const LcdPin LCD_PINS[LCD_PIN_COUNT];

void lcd_controller_init();
void layer_blending_defaults(uint32_t n);
[[nodiscard]] uint32_t vsync_active();

}  // namespace display
