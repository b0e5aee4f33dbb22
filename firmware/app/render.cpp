#include "firmware/app/render.hpp"

#include <bit>

#include "firmware/app/escape_row.hpp"
#include "firmware/board/buttons.hpp"

namespace app {

namespace {

constexpr auto COLUMN_SCALE = static_cast<float>(FRAME_COLUMNS);
constexpr auto ROW_SCALE = static_cast<float>(FRAME_ROWS);

static_assert(FRAME_COLUMNS % 2 == 0, "a row is drawn in pairs of pixels");


// z <- z^2 + c, each operation rounded on its own in the defining order.
[[gnu::always_inline]] inline void next_z(float& zr, float& zi, float cr, float ci)
{
    const float t = zr * zi;
    const float nr = ((zr * zr) - (zi * zi)) + cr;
    zi = ci + (t * 2.0F);
    zr = nr;
}


// The count of an iteration k whose sum is past the escape bound: k, unless the sum is a NaN.
// A NaN sum never escapes, and once a sum is a NaN every later one is too (a NaN part stays NaN;
// parts of +inf and -inf give inf - inf in the next real part), so the point reaches the cap.
[[gnu::always_inline]] inline int32_t count_past_bound(uint32_t s_bits, int32_t k)
{
    return sum_is_nan(s_bits) ? ITERATION_CAP : k;
}

// One pixel alone, every operation in the defining order.
[[gnu::always_inline]] inline int32_t count_of(float cr, float ci)
{
    float zr = 0.0F;
    float zi = 0.0F;
    next_z(zr, zi, cr, ci);
    return app_count_from(zr, zi, cr, ci, 0);
}

}  // namespace

}  // namespace app

// The tests of iterations k + 1 to ITERATION_CAP, each one's operations as in count_of.
extern "C" int32_t app_count_from(float zr, float zi, float cr, float ci, int32_t k)
{
    using namespace app;
    for (; k < LAST_TEST; ++k) {
        const uint32_t s = sum_and_next_z(zr, zi, cr, ci);
        if (past_escape_bound(s)) [[unlikely]] {
            return count_past_bound(s, k);
        }
    }
    const uint32_t s = sum_of(zr, zi);
    return past_escape_bound(s) ? count_past_bound(s, k) : ITERATION_CAP;
}

namespace app {

int32_t escape_count(float cr, float ci) { return count_of(cr, ci); }

int32_t render_mandelbrot(uint16_t* frame, const Viewport& viewport, const Palette& palette)
{
    // The colour depends on the count alone, the real part on the column alone: both once a frame.
    uint16_t colours[ITERATION_CAP + 1];
    for (int32_t k = 0; k <= ITERATION_CAP; ++k) {
        colours[k] = palette_colour(k, palette);
    }
    // Each coordinate is still span * fraction, rounded, plus the lower bound, rounded.
    const float x_span = viewport.x_max - viewport.x_min;
    PairColumns columns[FRAME_COLUMNS / 2];
    for (uint32_t x = 0; x < FRAME_COLUMNS; ++x) {
        const float fx = static_cast<float>(x) / COLUMN_SCALE;
        const float cr = viewport.x_min + (x_span * fx);
        // What the first iteration from z = 0 leaves in zr, and the next one's square of it.
        const float zr = 0.0F + cr;
        columns[x / 2].cr[x % 2] = cr;
        columns[x / 2].zr[x % 2] = zr;
        columns[x / 2].zr_squared[x % 2] = zr * zr;
    }
    const float y_span = viewport.y_max - viewport.y_min;
    uint16_t* pixel = frame;
    for (uint32_t y = 0; y < FRAME_ROWS; ++y) {
        const float fy = static_cast<float>(y) / ROW_SCALE;
        const float ci = viewport.y_min + (y_span * fy);
        app_escape_row(pixel, columns, colours, ci);
        pixel += FRAME_COLUMNS;
        // Once a row, so that a key is answered without waiting for the whole frame.
        if (board::buttons_read() != 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace app
