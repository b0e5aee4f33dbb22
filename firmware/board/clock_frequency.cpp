/*
 * Defines the shared clock frequency variable with its start-up value.
 */
#include "firmware/board/clocks_hz.hpp"
#include "firmware/board/reg.hpp"

namespace board {

// Matches the undivided HSI, which feeds the core until PLL1 takes over.
FIRMWARE_DATA uint32_t core_clock_hz = 64'000'000;

}  // namespace board
