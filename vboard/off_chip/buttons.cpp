/*
 * Ties the named push buttons to GPIO pins and turns a press or a release into a change of the
 * external drive on that pin. A button's enum value is its index in the wire table, so the table
 * and the enum must keep the same order.
 */
#include "vboard/off_chip/buttons.hpp"

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace vboard {

const std::array<ButtonWire, BUTTON_COUNT> BUTTON_WIRES{{
    {"EXIT", 'A', 0},
    {"RECOLOUR", 'C', 1},
    {"AUX1", 'C', 5},
    {"AUX2", 'C', 13},
    {"LEFT", 'D', 11},
    {"RIGHT", 'D', 15},
    {"UP", 'D', 0},
    {"DOWN", 'D', 14},
    {"ZOOM_IN", 'D', 9},
    {"ZOOM_OUT", 'D', 5},
}};

std::optional<Button> button_named(std::string_view name)
{
    for (unsigned i = 0; i < BUTTON_COUNT; ++i) {
        if (BUTTON_WIRES[i].name == name) {
            return static_cast<Button>(i);
        }
    }
    // An unknown name gives an empty result; the comparison is exact, including case.
    return std::nullopt;
}

namespace {

void set_drive(Board& board, Button button, ExternalDrive drive)
{
    const ButtonWire& wire = BUTTON_WIRES[static_cast<unsigned>(button)];
    auto* port = gpio_port(board, wire.port);
    // On a board without that port the press has no effect.
    if (port != nullptr) {
        port->drive(wire.pin, drive);
    }
}

}  // namespace

void press(Board& board, Button button) { set_drive(board, button, ExternalDrive::low); }
// Letting go does not drive the pin high: its level is then left to the pin's own pull.
void release(Board& board, Button button) { set_drive(board, button, ExternalDrive::none); }

}  // namespace vboard
