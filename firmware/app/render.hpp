// The escape-time renderer: one 320x240 RGB565 picture of the Mandelbrot set.
#pragma once

#include <cstdint>

#include "firmware/app/palette.hpp"
#include "firmware/app/view.hpp"

namespace app {

constexpr uint32_t FRAME_COLUMNS = 320;
constexpr uint32_t FRAME_ROWS = 240;
constexpr uint32_t FRAME_PIXELS = FRAME_COLUMNS * FRAME_ROWS;

constexpr int32_t ITERATION_CAP = 46;

// The iterations of z <- z^2 + c from z = 0 that end without escaping, 0 to ITERATION_CAP.
int32_t escape_count(float cr, float ci);

// Draws the rows of `frame` (FRAME_PIXELS pixels, rows packed) in order and samples the buttons
// after each one: 1 when all rows were drawn and no button was down after the last, 0 when a
// button was down after a row (the rows below it keep what they held).
int32_t render_mandelbrot(uint16_t* frame, const Viewport& viewport, const Palette& palette);

}  // namespace app
