/*
 * Recomputes the picture point by point: picture() maps each column and row to the plane,
 * count_at() iterates that point, and colour_of() turns the count into an RGB565 word with sines
 * interpolated in a table of 512 steps. Which steps use float, which use double and the order of
 * the operations are part of the result, since another order can round differently and change a
 * pixel. The only lasting state is the sine table, built at its first use and constant from then
 * on.
 */
#include "tests/support/reference_picture.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace reference {

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

std::array<float, 513> make_sine_table()
{
    std::array<float, 513> table{};
    // In double: the angle of entry 256 then lies just below pi and that of entry 512 just below
    // 2*pi, so their sines are tiny positive and negative numbers that round to +0 and -0.
    const double pi = 3.14159265358979323846;
    for (int n = 0; n <= 512; ++n) {
        // Rounded to eight decimals as text, then read as the nearest single.
        char text[32];
        std::snprintf(text, sizeof text, "%.8f", std::sin(2.0 * pi * n / 512.0));
        table[static_cast<std::size_t>(n)] = std::strtof(text, nullptr);
    }
    return table;
}

// The table sine of a turn value; n is one below the truncation for every negative turn.
float table_sine(float turns)
{
    int whole = static_cast<int>(turns);
    // The cast cuts towards zero, so a negative turn needs one less to leave a fraction that is
    // not negative: -0.25 gives whole -1 and fraction 0.75.
    if (turns < 0.0F) {
        whole -= 1;
    }
    const float fraction = turns - static_cast<float>(whole);
    float position = fraction * 512.0F;
    int index = static_cast<int>(position);
    // A fraction of exactly 1.0 arrives here from a whole negative turn (-1.0 gives whole -2) or
    // from a tiny negative one that rounds up. Folding it to entry 0 keeps index + 1 within the
    // 513 entries.
    if (index >= 512) {
        position -= 512.0F;
        index = 0;
    }
    const float within = position - static_cast<float>(index);
    const auto& t = sine_table();
    const float a = (1.0F - within) * t[static_cast<std::size_t>(index)];
    const float b = within * t[static_cast<std::size_t>(index) + 1];
    return a + b;
}

constexpr float TURNS_PER_RADIAN = 0.15915494F;

float sine(float x) { return table_sine(x * TURNS_PER_RADIAN); }
float cosine(float x)
{
    const float turns = x * TURNS_PER_RADIAN;
    return table_sine(0.25F + turns);
}

}  // namespace

const std::array<float, 513>& sine_table()
{
    static const std::array<float, 513> table = make_sine_table();
    return table;
}

Bounds bounds_of(double centre_x, double centre_y, double zoom)
{
    // Zoom must not be 0, where the divisor vanishes. At zoom 0.33 the half width is about 2.56
    // and the half height about 1.92.
    const double half_width = 1.0 / (std::exp(zoom) - 1.0);
    const double half_height = half_width * 240.0 / 320.0;
    return Bounds{static_cast<float>(centre_x - half_width), static_cast<float>(half_width + centre_x),
                  static_cast<float>(centre_y - half_height), static_cast<float>(half_height + centre_y)};
}

Colours colours_of_words(uint32_t red, uint32_t green, uint32_t blue)
{
    // Word 250 leaves 50, which gives 0.8 for red and 1.0 for green or blue.
    auto coefficient = [](uint32_t w, double base) {
        return static_cast<float>(static_cast<double>(w % 200U) / 100.0 + base);
    };
    return Colours{coefficient(red, 0.3), coefficient(green, 0.5), coefficient(blue, 0.5)};
}

int count_at(float cr, float ci)
{
    float zr = 0.0F;
    float zi = 0.0F;
    for (int k = 0; k < 46; ++k) {
        const float zr2 = zr * zr;
        const float zi2 = zi * zi;
        const float twice = (zr * zi) * 2.0F;
        const float nr = (zr2 - zi2) + cr;
        const float ni = ci + twice;
        // The bound is on the sum of both parts, not on the modulus, and is tested on the new
        // point: cr = 20 with ci = 0 returns 0 at once.
        const float sum = nr + ni;
        // No single lies between 17.0 and the bound just above it.
        if (sum > 17.0F || sum < -17.0F) {
            return k;
        }
        zr = nr;
        zi = ni;
    }
    return 46;
}

uint16_t colour_of(int k, const Colours& colours)
{
    // floor(17k/3) for every count 0 ... 46, wrapped at 255.
    const int m = (17 * k / 3) % 255;
    // Counts 0 and 45 both give m = 0 and so black, while 46 gives 260, wrapped to 5.
    const auto f = static_cast<float>(m);
    const int red = static_cast<int>(f * cosine(f) + f * colours.red);
    const int green = static_cast<int>(f * sine(static_cast<float>(m * m)) + f * colours.green);
    const int blue = static_cast<int>((f * sine(f)) / 45.0F + f * colours.blue);
    // The remainder keeps the sign of its channel, so these values lie between -254 and 254.
    const int r = red % 255;
    const int g = green % 255;
    const int b = blue % 255;
    const uint32_t packed =
        (static_cast<uint32_t>(g >> 2) << 5) | (static_cast<uint32_t>(r >> 3) << 11) | static_cast<uint32_t>(b >> 3);
    return static_cast<uint16_t>(packed & 0xFFFFU);
}

float column_to_plane(const Bounds& bounds, int x)
{
    // Column 160 falls on the middle, and column 319 stops one step short of x_max.
    return bounds.x_min + (bounds.x_max - bounds.x_min) * (static_cast<float>(x) / 320.0F);
}

std::vector<uint16_t> picture(const Bounds& bounds, const Colours& colours)
{
    std::vector<uint16_t> pixels;
    pixels.reserve(WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
        const float ci = bounds.y_min + (bounds.y_max - bounds.y_min) * (static_cast<float>(y) / 240.0F);
        for (int x = 0; x < WIDTH; ++x) {
            pixels.push_back(colour_of(count_at(column_to_plane(bounds, x), ci), colours));
        }
    }
    return pixels;
}

}  // namespace reference
