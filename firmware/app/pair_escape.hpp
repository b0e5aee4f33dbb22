// The escape loop of two neighbouring pixels of one row, side by side: each pixel's operations
// exactly those of the one-pixel loop in render.cpp, in the same order, so that its count is
// the same. The core issues one floating-point operation a cycle; one pixel's chain of
// dependent operations leaves it waiting, two independent chains keep it busy.
//
// On the board the loop is pair_escape.S, scheduled by hand: GCC interleaves the two chains but
// places the escape tests where the core cannot issue them beside floating-point work. The
// native build runs pair_escape.cpp, the same loop in C++; the pictures of both ways are compared.
#pragma once

#include <cstdint>

namespace app {

// Where the loop stopped: z of both pixels, what iteration k + 2 produced (k the value returned),
// and the bit patterns of the sums of iteration k, not all of them tested. When k is
// PAIR_LAST_TEST, no earlier sum was past the escape bound and the sums are those of the z that
// iteration ITERATION_CAP produced.
struct PairEscape {
    float left_zr;
    float left_zi;
    float right_zr;
    float right_zi;
    uint32_t left_sum;
    uint32_t right_sum;
};

constexpr int32_t PAIR_LAST_TEST = 45;

}  // namespace app

// From z = 0 for c = (cr_left, ci) and (cr_right, ci): the first k at which either pixel's sum
// is past the escape bound, or PAIR_LAST_TEST.
extern "C" int32_t app_pair_escape(app::PairEscape* out, float cr_left, float cr_right, float ci);
