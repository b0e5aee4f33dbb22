#include "firmware/app/pair_escape.hpp"

#include <bit>

#include "firmware/app/render.hpp"

namespace {

struct Z {
    float r;
    float i;
};

// The sum of z, and z <- z^2 + c, each operation rounded on its own in the defining order.
uint32_t sum_and_next(Z& z, float cr, float ci)
{
    const float a = z.r * z.r;
    const float t = z.r * z.i;
    const float b = z.i * z.i;
    const uint32_t s = std::bit_cast<uint32_t>(z.r + z.i);
    z.i = ci + (t * 2.0F);
    z.r = (a - b) + cr;
    return s;
}

}  // namespace

extern "C" int32_t app_pair_escape(app::PairEscape* out, float cr_left, float cr_right, float ci)
{
    Z left{0.0F, 0.0F};
    Z right{0.0F, 0.0F};
    // The first iteration, from z = 0: its sum (0) is never past the bound.
    sum_and_next(left, cr_left, ci);
    sum_and_next(right, cr_right, ci);
    int32_t k = 0;
    uint32_t sl = 0;
    uint32_t sr = 0;
    for (; k < app::PAIR_LAST_TEST; ++k) {
        sl = sum_and_next(left, cr_left, ci);
        sr = sum_and_next(right, cr_right, ci);
        if (app::past_escape_bound(sl) || app::past_escape_bound(sr)) {
            break;
        }
    }
    if (k == app::PAIR_LAST_TEST) {
        sl = std::bit_cast<uint32_t>(left.r + left.i);
        sr = std::bit_cast<uint32_t>(right.r + right.i);
    }
    *out = app::PairEscape{left.r, left.i, right.r, right.i, sl, sr};
    return k;
}
