#include "firmware/app/render.hpp"

#include <bit>

#include "firmware/board/buttons.hpp"

namespace app {

namespace {

// The escape test is on the sum of the two parts, not on the squared modulus: a sum of exactly
// 17.0 or -17.0 does not escape, and a NaN sum fails both comparisons.
constexpr float UPPER_ESCAPE = std::bit_cast<float>(0x41880001U);  // the single just above 17.0
constexpr float LOWER_ESCAPE = -17.0F;

constexpr float COLUMN_SCALE = 320.0F;
constexpr float ROW_SCALE = 240.0F;

}  // namespace

int32_t escape_count(float cr, float ci)
{
    float zr = 0.0F;
    float zi = 0.0F;
    int32_t k = 0;
    for (;;) {
        const float t = zr * zi;
        const float nr = ((zr * zr) - (zi * zi)) + cr;
        const float ni = ci + (t * 2.0F);
        const float s = nr + ni;
        if (s >= UPPER_ESCAPE || s < LOWER_ESCAPE) {
            return k;
        }
        zr = nr;
        zi = ni;
        k = k + 1;
        if (k >= ITERATION_CAP) {
            return ITERATION_CAP;
        }
    }
}

// Flattened: the escape loop and the palette are inlined into the pixel loop, whatever the
// optimisation level of the image.
[[gnu::flatten]] int32_t render_mandelbrot(uint16_t* frame, const Viewport& viewport, const Palette& palette)
{
    // The spans do not change within a frame; each coordinate is still span * fraction, rounded,
    // plus the lower bound, rounded.
    const float x_span = viewport.x_max - viewport.x_min;
    const float y_span = viewport.y_max - viewport.y_min;
    uint16_t* pixel = frame;
    for (uint32_t y = 0; y < FRAME_ROWS; ++y) {
        const float fy = static_cast<float>(y) / ROW_SCALE;
        const float ci = viewport.y_min + (y_span * fy);
        for (uint32_t x = 0; x < FRAME_COLUMNS; ++x) {
            const float fx = static_cast<float>(x) / COLUMN_SCALE;
            const float cr = viewport.x_min + (x_span * fx);
            *pixel = palette_colour(escape_count(cr, ci), palette);
            ++pixel;
        }
        // Once a row, so that a key is answered without waiting for the whole frame.
        if (board::buttons_read() != 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace app
