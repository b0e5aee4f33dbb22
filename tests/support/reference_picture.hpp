// An independent rendering of the explorer's picture, written from the rules of the view, the
// escape test, the palette and the table sine, to compare the firmware with pixel for pixel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace reference {

struct Bounds {
    float x_min, x_max, y_min, y_max;
};
struct Colours {
    float red, green, blue;
};

// sin(2*pi*n/512) rounded to eight decimals, then to the nearest single; n = 0 ... 512.
const std::array<float, 513>& sine_table();

Bounds bounds_of(double centre_x, double centre_y, double zoom);
// The coefficients three random words give: w % 200 hundredths above 0.3 (red) and 0.5.
Colours colours_of_words(uint32_t red, uint32_t green, uint32_t blue);
int count_at(float cr, float ci);
uint16_t colour_of(int k, const Colours& colours);
// 320 x 240 pixels, row 0 first.
std::vector<uint16_t> picture(const Bounds& bounds, const Colours& colours);

// The plane coordinates of the columns (the rows follow the same rule).
float column_to_plane(const Bounds& bounds, int x);

}  // namespace reference
