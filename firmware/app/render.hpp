// The escape-time renderer: one 320x240 RGB565 picture of the Mandelbrot set.
#pragma once

#include <bit>
#include <cstdint>

#include "firmware/app/palette.hpp"
#include "firmware/app/view.hpp"
#include "firmware/board/memory_map.hpp"

namespace app {

constexpr uint32_t FRAME_COLUMNS = board::memory::FRAMEBUFFER_WIDTH;
constexpr uint32_t FRAME_ROWS = board::memory::FRAMEBUFFER_HEIGHT;
constexpr uint32_t FRAME_PIXELS = FRAME_COLUMNS * FRAME_ROWS;

constexpr int32_t ITERATION_CAP = 46;

// The escape test on the bit pattern of s = nr + ni: s escapes when s >= 17.000002 (0x41880001)
// or s < -17.0, that is when its magnitude lies from 0x41880001 up to infinity (0x7F800000),
// either sign; a NaN (above 0x7F800000) does not. The sign is shifted out, so one unsigned
// compare finds the sums past the bound, NaNs included; the NaNs are told apart only then.
constexpr uint32_t ESCAPE_MAGNITUDE = 0x41880001U;
constexpr uint32_t INFINITY_MAGNITUDE = 0x7F800000U;

constexpr bool past_escape_bound(uint32_t s_bits) { return (s_bits << 1U) >= (ESCAPE_MAGNITUDE << 1U); }
constexpr bool sum_is_nan(uint32_t s_bits) { return (s_bits << 1U) > (INFINITY_MAGNITUDE << 1U); }
constexpr bool escapes(uint32_t s_bits) { return past_escape_bound(s_bits) && !sum_is_nan(s_bits); }

// The iteration whose sum is tested last; its z is the one iteration ITERATION_CAP produced.
constexpr int32_t LAST_TEST = ITERATION_CAP - 1;

// The bit pattern of the sum of the two parts that an iteration produced.
[[gnu::always_inline]] inline uint32_t sum_of(float zr, float zi) { return std::bit_cast<uint32_t>(zr + zi); }

// The sum of the iteration that produced z, and z <- z^2 + c for the next, in the order the core
// should issue them: the three products first, each needing only z, then the sum, whose bits are
// tested while the rest of the next iteration runs. The core issues in order; testing each sum
// before starting the next iteration would leave it waiting for the sum to reach the integer
// registers. What is computed after an escape is not used.
[[gnu::always_inline]] inline uint32_t sum_and_next_z(float& zr, float& zi, float cr, float ci)
{
    const float a = zr * zr;
    const float t = zr * zi;
    const float b = zi * zi;
    const uint32_t s = sum_of(zr, zi);
    zi = ci + (t * 2.0F);
    zr = (a - b) + cr;
    return s;
}

// The iterations of z <- z^2 + c from z = 0 that end without escaping, 0 to ITERATION_CAP.
int32_t escape_count(float cr, float ci);

// Draws the rows of `frame` (FRAME_PIXELS pixels, rows packed) in order and samples the buttons
// after each one: 1 when all rows were drawn and no button was down after the last, 0 when a
// button was down after a row (the rows below it keep what they held).
int32_t render_mandelbrot(uint16_t* frame, const Viewport& viewport, const Palette& palette);

}  // namespace app
