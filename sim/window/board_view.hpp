// The board as the window draws it: the panel in its bezel, the ten buttons beside it and the
// status lines below, in logical pixels that the window scales by a whole number, so that every
// pixel of the panel stays a crisp square.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vboard/off_chip/buttons.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/picture.hpp"

namespace sim {

constexpr int BOARD_WIDTH = 468;
constexpr int BOARD_HEIGHT = 290;
// The panel's top-left pixel on the board.
constexpr int PANEL_X = 8;
constexpr int PANEL_Y = 8;
// The DAC code of a backlight at full brightness.
constexpr uint32_t BACKLIGHT_FULL = 4095;

struct Rect {
    int x;
    int y;
    int w;
    int h;
    [[nodiscard]] bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct Point {
    int x;
    int y;
};

// Where a button sits on the board.
Rect button_rect(vboard::Button button);
// The button under a point of the board, if any.
std::optional<vboard::Button> button_at(Point p);

// The band of a status line: 0 the figures, 1 and 2 the last reset or fault line.
constexpr unsigned STATUS_LINES = 3;
Rect status_rect(unsigned line);

struct BoardView {
    vboard::Picture glass;  // the picture on the panel's glass, before the backlight
    vboard::Backlight backlight{0, false};
    uint32_t lit = 0;        // the buttons held, one bit per button
    std::string status;      // time, speed, the way the firmware runs, the backlight
    std::string last_event;  // the last reset or fault line, wrapped onto two lines
};

// A panel pixel (0x00RRGGBB) as the backlight shows it: each component scaled by the DAC level
// out of full scale, black while the backlight is off.
uint32_t lit_pixel(uint32_t rgb, vboard::Backlight light);

// The whole board: BOARD_WIDTH x BOARD_HEIGHT pixels, 8-bit red, green, blue, row 0 first.
std::vector<uint8_t> draw_board(const BoardView& view);

// The board in an output of `width` x `height` pixels: the largest whole scale that fits (at
// least 1) and the board's top-left corner, centred.
struct Fit {
    int scale;
    int x;
    int y;
};
Fit fit_board(int width, int height);

// A mouse position in window units mapped to the board. On a HiDPI display the window's units
// (`window_w` x `window_h`) are not the renderer's pixels (`output_w` x `output_h`). Outside the
// board: nothing.
std::optional<Point> board_point(const Fit& fit, Point mouse, int window_w, int window_h, int output_w, int output_h);

}  // namespace sim
