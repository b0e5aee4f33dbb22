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

extern "C" {

// The count of one pixel from the state "z is what iteration k + 1 produced, its sum not yet
// tested" on (render.cpp).
int32_t app_count_from(float zr, float zi, float cr, float ci, int32_t k);

// FRAME_COLUMNS pixels at `pixels`: the colour of the count of (columns[x], ci), x from 0.
void app_escape_row(uint16_t* pixels, const float* columns, const uint16_t* colours, float ci);
}
