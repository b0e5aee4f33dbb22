// The board's ten push buttons: each holds its GPIO input low while pressed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard {

class Board;

enum class Button : uint8_t { EXIT, RECOLOUR, AUX1, AUX2, LEFT, RIGHT, UP, DOWN, ZOOM_IN, ZOOM_OUT };
constexpr unsigned BUTTON_COUNT = 10;

struct ButtonWire {
    std::string_view name;
    char port;  // GPIO port letter
    unsigned pin;
};

// In the order of the buttons above.
extern const std::array<ButtonWire, BUTTON_COUNT> BUTTON_WIRES;

std::optional<Button> button_named(std::string_view name);

// Presses and releases buttons on a board (levels that last until changed, across resets).
void press(Board& board, Button button);
void release(Board& board, Button button);

}  // namespace vboard
