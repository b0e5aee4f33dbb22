// The palette: an iteration count to an RGB565 pixel, with a table sine and cosine.
//
// Every operation is rounded to single precision on its own and the order of the operations is
// the one that defines the colours; the functions live here, inline, for the renderer, which builds
// its table of the 47 colours from them at the start of every frame.
#pragma once

#include <bit>
#include <cstdint>

namespace app {

// The three coefficients of the colour channels.
struct Palette {
    float red;
    float green;
    float blue;
};

// One turn of the sine in 512 intervals; the last entry closes the period.
constexpr unsigned SINE_TABLE_INTERVALS = 512;
constexpr unsigned SINE_TABLE_SIZE = SINE_TABLE_INTERVALS + 1;
extern const float sine_table[SINE_TABLE_SIZE];

// The single nearest 1/(2*pi): radians to turns.
constexpr float TURN_SCALE = std::bit_cast<float>(0x3E22F983U);
constexpr float QUARTER_TURN = 0.25F;
constexpr float TABLE_INTERVALS = 512.0F;

constexpr float COUNT_DIVISOR = 45.0F;
constexpr float COUNT_SCALE = 255.0F;
constexpr int32_t CHANNEL_WRAP = 255;
constexpr float BLUE_DIVISOR = 45.0F;

constexpr unsigned RED_SHIFT = 11;
constexpr unsigned GREEN_SHIFT = 5;
constexpr unsigned RED_DROP = 3;
constexpr unsigned GREEN_DROP = 2;
constexpr unsigned BLUE_DROP = 3;

// The table sine at a turn value u.
inline float sine_of_turns(float u)
{
    // One below the truncation for every negative u, whole numbers included: f can then reach 1.0,
    // which the wrap below brings back to the start of the table.
    int32_t n = static_cast<int32_t>(u);
    if (u < 0.0F) {
        n = n - 1;
    }
    const float f = u - static_cast<float>(n);
    float t = f * TABLE_INTERVALS;
    auto i = static_cast<uint16_t>(t);
    if (i >= SINE_TABLE_INTERVALS) {
        t = t - TABLE_INTERVALS;
        i = 0;
    }
    const float w = t - static_cast<float>(i);
    return ((1.0F - w) * sine_table[i]) + (w * sine_table[i + 1U]);
}

inline float fast_sin(float x) { return sine_of_turns(x * TURN_SCALE); }

// The product is rounded before the quarter turn is added.
inline float fast_cos(float x) { return sine_of_turns(QUARTER_TURN + (x * TURN_SCALE)); }

// k is an iteration count, 0 to 46.
inline uint16_t palette_colour(int32_t k, const Palette& palette)
{
    const auto t = static_cast<int32_t>((static_cast<float>(k) / COUNT_DIVISOR) * COUNT_SCALE);
    const int32_t m = t % CHANNEL_WRAP;
    const auto f = static_cast<float>(m);
    const auto red = static_cast<int32_t>((f * fast_cos(f)) + (f * palette.red));
    const auto green = static_cast<int32_t>((f * fast_sin(static_cast<float>(m * m))) + (f * palette.green));
    const auto blue = static_cast<int32_t>(((f * fast_sin(f)) / BLUE_DIVISOR) + (f * palette.blue));
    // Negative remainders are packed as they are, without masking: a negative green fills every
    // bit from 11 upward.
    const int32_t r = red % CHANNEL_WRAP;
    const int32_t g = green % CHANNEL_WRAP;
    const int32_t b = blue % CHANNEL_WRAP;
    const int32_t pixel = ((g >> GREEN_DROP) << GREEN_SHIFT) | ((r >> RED_DROP) << RED_SHIFT) | (b >> BLUE_DROP);
    return static_cast<uint16_t>(pixel);
}

}  // namespace app
