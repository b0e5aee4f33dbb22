// The ten push buttons, read as a mask with one bit per button (bit set = held).
#pragma once

#include <cstdint>

namespace board {

using ButtonMask = uint16_t;

constexpr ButtonMask BUTTON_EXIT = 0x001;
constexpr ButtonMask BUTTON_RECOLOUR = 0x002;
constexpr ButtonMask BUTTON_AUX1 = 0x004;
constexpr ButtonMask BUTTON_AUX2 = 0x008;
constexpr ButtonMask BUTTON_LEFT = 0x010;
constexpr ButtonMask BUTTON_RIGHT = 0x020;
constexpr ButtonMask BUTTON_UP = 0x040;
constexpr ButtonMask BUTTON_DOWN = 0x080;
constexpr ButtonMask BUTTON_ZOOM_IN = 0x100;
constexpr ButtonMask BUTTON_ZOOM_OUT = 0x200;

struct ButtonPin {
    uint32_t port;
    uint32_t pin;  // mask with exactly one bit set
};

constexpr unsigned BUTTON_COUNT = 10;
extern const ButtonPin button_pins[BUTTON_COUNT];

extern uint32_t buttons_last_sample_ms;
extern ButtonMask buttons_cached;

void buttons_init();
ButtonMask buttons_read();

}  // namespace board
