// Link-time stand-ins for the board's buttons, random-number generator and cycle counter: defined in the test
// program, so the library's own versions are not linked in.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/board/buttons.hpp"

namespace doubles {

// The masks that the next calls of buttons_read return, one per call; 0 once they are used up.
void script_buttons(std::vector<board::ButtonMask> masks);
unsigned buttons_reads();

// The words that the next calls of rng_read return, one per call; 0 once they are used up.
void script_rng(std::vector<uint32_t> words);
unsigned rng_reads();

}  // namespace doubles
