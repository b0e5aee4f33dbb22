// One row of the picture, its pixels two at a time: the escape loop of two neighbours side by
// side, each pixel's operations exactly those of the one-pixel loop (app_count_from), in the
// same order, so that its count is the same. The core issues one floating-point operation a
// cycle; one pixel's chain of dependent operations leaves it waiting, two chains keep it busy.
// When one of the two escapes, the other finishes alone in the one-pixel loop.
//
// On the board the row is escape_row.S, scheduled by hand: GCC interleaves the two chains but
// places the escape tests where the core cannot issue them beside floating-point work. The
// native build runs escape_row.cpp, the same steps in C++; the pictures of both ways are compared.
#pragma once

#include <cstdint>

namespace app {

// What the first two iterations of a pair of neighbouring columns share with every row of the
// frame: cr, the zr that the first iteration leaves (0 + cr) and its square, the second
// iteration's zr * zr. Computed once a frame by the same operations the iterations would do.
struct PairColumns {
    float cr[2];
    float zr[2];
    float zr_squared[2];
};

}  // namespace app

extern "C" {

// The count of one pixel from the state "z is what iteration k + 1 produced, its sum not yet
// tested" on (render.cpp).
int32_t app_count_from(float zr, float zi, float cr, float ci, int32_t k);

// FRAME_COLUMNS pixels at `pixels`: the colour of the count of (cr, ci) for the columns' cr from
// left to right (FRAME_COLUMNS / 2 pairs). What the row shares (ci + 0 and its square) is
// computed once.
void app_escape_row(uint16_t* pixels, const app::PairColumns* columns, const uint16_t* colours, float ci);
}
