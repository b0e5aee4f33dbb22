#include "firmware/app/escape_row.hpp"

#include "firmware/app/render.hpp"

namespace {

using app::LAST_TEST;

struct Z {
    float r;
    float i;
};

// The sum of z, and z <- z^2 + c, as the one-pixel loop does it.
uint32_t sum_and_next(Z& z, float cr, float ci) { return app::sum_and_next_z(z.r, z.i, cr, ci); }

// One pixel of the pair after the loop stopped at k with its sum s of iteration k and z as
// iteration k + 2 produced it (the sums of the z that the last iteration produced, at the end).
int32_t count_after_pair(uint32_t s, const Z& z, float cr, float ci, int32_t k)
{
    if (app::past_escape_bound(s)) {
        return app::sum_is_nan(s) ? app::ITERATION_CAP : k;
    }
    return k == LAST_TEST ? app::ITERATION_CAP : app_count_from(z.r, z.i, cr, ci, k + 1);
}

// The second iteration, from z = (zr, zi) as the first left it, with zr * zr and zi * zi given.
uint32_t second_sum_and_next(Z& z, float zr_squared, float zi_squared, float cr, float ci)
{
    const float t = z.r * z.i;
    const uint32_t s = app::sum_of(z.r, z.i);
    z.i = ci + (t * 2.0F);
    z.r = (zr_squared - zi_squared) + cr;
    return s;
}

}  // namespace

extern "C" void app_escape_row(uint16_t* pixels, const app::PairColumns* columns, const uint16_t* colours, float ci)
{
    // The first iteration from z = 0 leaves zi = ci + 0 in every pixel of the row.
    const float zi = ci + 0.0F;
    const float zi_squared = zi * zi;
    for (uint32_t x = 0; x < app::FRAME_COLUMNS; x += 2) {
        const app::PairColumns& pair = columns[x / 2];
        const float cr_left = pair.cr[0];
        const float cr_right = pair.cr[1];
        Z left{pair.zr[0], zi};
        Z right{pair.zr[1], zi};
        uint32_t sl = second_sum_and_next(left, pair.zr_squared[0], zi_squared, cr_left, ci);
        uint32_t sr = second_sum_and_next(right, pair.zr_squared[1], zi_squared, cr_right, ci);
        int32_t k = 0;
        if (!app::past_escape_bound(sl) && !app::past_escape_bound(sr)) {
            for (k = 1; k < LAST_TEST; ++k) {
                sl = sum_and_next(left, cr_left, ci);
                sr = sum_and_next(right, cr_right, ci);
                if (app::past_escape_bound(sl) || app::past_escape_bound(sr)) {
                    break;
                }
            }
        }
        if (k == LAST_TEST) {
            sl = app::sum_of(left.r, left.i);
            sr = app::sum_of(right.r, right.i);
        }
        pixels[x] = colours[count_after_pair(sl, left, cr_left, ci, k)];
        pixels[x + 1] = colours[count_after_pair(sr, right, cr_right, ci, k)];
    }
}
