// New palette coefficients from the random-number generator.
#pragma once

#include <cstdint>

#include "firmware/app/palette.hpp"

namespace app {

// The coefficients that three random words give, red from the first, green from the second,
// blue from the third.
Palette palette_from_words(uint32_t red_word, uint32_t green_word, uint32_t blue_word);

// Overwrites all three coefficients from three fresh random words.
void palette_seed(Palette& palette);

}  // namespace app
