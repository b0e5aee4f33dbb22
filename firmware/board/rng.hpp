// The hardware random-number generator.
#pragma once

#include <cstdint>

namespace board {

void rng_init();
uint32_t rng_read();

}  // namespace board
