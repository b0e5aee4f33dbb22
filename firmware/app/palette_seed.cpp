#include "firmware/app/palette_seed.hpp"

#include "firmware/board/rng.hpp"

namespace app {

namespace {

constexpr uint32_t COEFFICIENT_STEPS = 200;
constexpr double STEPS_PER_UNIT = 100.0;
constexpr double RED_BASE = 0.3;
constexpr double GREEN_BASE = 0.5;
constexpr double BLUE_BASE = 0.5;

// base, base + 0.01, ..., base + 1.99: computed in double, rounded to single once.
float coefficient(uint32_t word, double base)
{
    const uint32_t step = word % COEFFICIENT_STEPS;
    return static_cast<float>((static_cast<double>(step) / STEPS_PER_UNIT) + base);
}

}  // namespace

Palette palette_from_words(uint32_t red_word, uint32_t green_word, uint32_t blue_word)
{
    return Palette{coefficient(red_word, RED_BASE), coefficient(green_word, GREEN_BASE),
                   coefficient(blue_word, BLUE_BASE)};
}

void palette_seed(Palette& palette)
{
    // Three separate reads: the words go to red, green and blue in the order they arrive.
    const uint32_t red_word = board::rng_read();
    const uint32_t green_word = board::rng_read();
    const uint32_t blue_word = board::rng_read();
    palette = palette_from_words(red_word, green_word, blue_word);
}

}  // namespace app
