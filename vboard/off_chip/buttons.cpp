/*
 * Turns a push button into an outside drive on its GPIO input: the wiring table gives each button
 * a port and pin, a press drives that pin low, and a release takes the drive away.
 */
#include "vboard/off_chip/buttons.hpp"

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace vboard {

const std::array<ButtonWire, BUTTON_COUNT> BUTTON_WIRES{{
    {"EXIT", GPIOA_BASE, 0},
    {"RECOLOUR", GPIOC_BASE, 1},
    {"AUX1", GPIOC_BASE, 5},
    {"AUX2", GPIOC_BASE, 13},
    {"LEFT", GPIOD_BASE, 11},
    {"RIGHT", GPIOD_BASE, 15},
    {"UP", GPIOD_BASE, 0},
    {"DOWN", GPIOD_BASE, 14},
    {"ZOOM_IN", GPIOD_BASE, 9},
    {"ZOOM_OUT", GPIOD_BASE, 5},
}};

std::optional<Button> button_named(std::string_view name)
{
    // The index doubles as the enum value, so "LEFT", found at index 4, becomes Button::LEFT. An
    // unknown or empty name matches no entry and gives nullopt.
    for (unsigned i = 0; i < BUTTON_COUNT; ++i) {
        if (BUTTON_WIRES[i].name == name) {
            return static_cast<Button>(i);
        }
    }
    return std::nullopt;
}

namespace {

void set_drive(Board& board, Button button, ExternalDrive drive)
{
    const ButtonWire& wire = BUTTON_WIRES[static_cast<unsigned>(button)];
    auto* port = gpio_port(board, wire.port);
    if (port != nullptr) {
        port->drive(wire.pin, drive);
    }
}

}  // namespace

void press(Board& board, Button button) { set_drive(board, button, ExternalDrive::low); }
void release(Board& board, Button button) { set_drive(board, button, ExternalDrive::none); }

}  // namespace vboard
