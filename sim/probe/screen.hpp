// What mandelsim takes from the board's display: the picture a person sees, and the frame
// buffer the controller scans out.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/bus/board.hpp"

namespace sim {

// 320x240 pixels, 8-bit red, green, blue each, row 0 first.
struct VisiblePicture {
    std::vector<uint8_t> rgb;
};

// The panel as a person sees it: the last picture it showed, dark while the backlight is off.
VisiblePicture visible_picture(vboard::Board& board);

// The frame buffer that layer 1 scans out now: 320x240 RGB565 little-endian, row 0 first
// (153,600 bytes); all zero if the layer has no buffer in RAM.
std::vector<uint8_t> scanned_frame(vboard::Board& board);

}  // namespace sim
