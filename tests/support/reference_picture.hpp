// An independent rendering of the explorer's picture, written from the rules of the view, the
// escape test, the palette and the table sine, to compare the firmware with pixel for pixel.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

struct Bounds {
    float x_min, x_max, y_min, y_max;
};
struct Colours {
    float red, green, blue;
};

// The explorer's view, kept by a test as the explorer should keep it through its actions.
struct ExpectedView {
    double centre_x = -0.5;
    double centre_y = 0.0;
    double zoom = 0.33;

    [[nodiscard]] double pan_step() const { return (1.0 / std::exp(zoom)) / 6.0; }
    void left() { centre_x = centre_x - pan_step(); }
    void right() { centre_x = pan_step() + centre_x; }
    void up() { centre_y = centre_y - pan_step(); }
    void down() { centre_y = pan_step() + centre_y; }
    void zoom_in() { zoom = zoom + 0.2; }
    void zoom_out() { zoom = zoom + (-0.2); }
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
