#include "firmware/app/render.hpp"

#include <bit>

#include "firmware/board/buttons.hpp"

namespace app {

namespace {

constexpr float COLUMN_SCALE = 320.0F;
constexpr float ROW_SCALE = 240.0F;

// Iteration 1 starts from z = 0 and is taken on its own; the other 45 run in rounds of
// ITERATIONS_PER_ROUND, so that the count of the round is kept only once a round.
constexpr int32_t ITERATIONS_PER_ROUND = 5;
constexpr int32_t ROUNDS = (ITERATION_CAP - 1) / ITERATIONS_PER_ROUND;
static_assert(1 + (ROUNDS * ITERATIONS_PER_ROUND) == ITERATION_CAP);

// One iteration of z <- z^2 + c, each operation rounded on its own in the defining order; the
// three products are independent and come first. Answers the bit pattern of s = nr + ni.
[[gnu::always_inline]] inline uint32_t iterate(float& zr, float& zi, float cr, float ci)
{
    const float t = zr * zi;
    const float a = zr * zr;
    const float b = zi * zi;
    const float nr = (a - b) + cr;
    const float ni = ci + (t * 2.0F);
    zr = nr;
    zi = ni;
    return std::bit_cast<uint32_t>(nr + ni);
}

// The count of an iteration whose sum is past the escape bound: k, unless the sum is a NaN.
// A NaN sum never escapes, and once a sum is a NaN every later one is too (a NaN part stays NaN;
// parts of +inf and -inf give inf - inf in the next real part), so the point reaches the cap.
[[gnu::noinline]] int32_t count_past_bound(uint32_t s_bits, int32_t k)
{
    return sum_is_nan(s_bits) ? ITERATION_CAP : k;
}

}  // namespace

int32_t escape_count(float cr, float ci)
{
    float zr = 0.0F;
    float zi = 0.0F;
    uint32_t s = iterate(zr, zi, cr, ci);
    if (past_escape_bound(s)) [[unlikely]] {
        return count_past_bound(s, 0);
    }
    int32_t k = 1;
    for (int32_t round = 0; round < ROUNDS; ++round) {
        s = iterate(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k);
        }
        s = iterate(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k + 1);
        }
        s = iterate(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k + 2);
        }
        s = iterate(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k + 3);
        }
        s = iterate(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k + 4);
        }
        k = k + ITERATIONS_PER_ROUND;
    }
    return ITERATION_CAP;
}

int32_t render_mandelbrot(uint16_t* frame, const Viewport& viewport, const Palette& palette)
{
    // The colour depends on the count alone, the real part on the column alone: both once a frame.
    uint16_t colours[ITERATION_CAP + 1];
    for (int32_t k = 0; k <= ITERATION_CAP; ++k) {
        colours[k] = palette_colour(k, palette);
    }
    // Each coordinate is still span * fraction, rounded, plus the lower bound, rounded.
    const float x_span = viewport.x_max - viewport.x_min;
    float columns[FRAME_COLUMNS];
    for (uint32_t x = 0; x < FRAME_COLUMNS; ++x) {
        const float fx = static_cast<float>(x) / COLUMN_SCALE;
        columns[x] = viewport.x_min + (x_span * fx);
    }
    const float y_span = viewport.y_max - viewport.y_min;
    uint16_t* pixel = frame;
    for (uint32_t y = 0; y < FRAME_ROWS; ++y) {
        const float fy = static_cast<float>(y) / ROW_SCALE;
        const float ci = viewport.y_min + (y_span * fy);
        for (const float cr : columns) {
            *pixel = colours[escape_count(cr, ci)];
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
