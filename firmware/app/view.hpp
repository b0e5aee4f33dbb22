// The explorer's position in the complex plane, and the frame it covers.
#pragma once

namespace app {

// Centre and zoom exponent, in double precision; the half-width of the frame is 1 / (e^zoom - 1).
struct View {
    double centre_x;
    double centre_y;
    double zoom;
};

// Single-precision bounds of the plane rectangle under the 320x240 frame: column 0 shows x_min,
// row 0 shows y_min; x_max and y_max lie one column and one row beyond the last ones.
struct Viewport {
    float x_min;
    float x_max;
    float y_min;
    float y_max;
};

constexpr View FIRST_VIEW{-0.5, 0.0, 0.33};

void view_to_viewport(const View& view, Viewport& viewport);

}  // namespace app
