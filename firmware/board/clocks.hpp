// The clock tree: HSI through the three PLLs; 88 MHz for the board set-up, 280 MHz to run.
#pragma once

#include <cstdint>

#include "firmware/board/clocks_hz.hpp"

namespace board {

void clock_tree_init();
// Re-programs PLL1 and runs the system from its P output. `vos` is the voltage scale already in
// its register position; the dividers are real factors.
void clock_switch_pll1(uint32_t flash_latency, uint32_t vos, uint32_t divm, uint32_t divn, uint32_t divp, uint32_t divq,
                       uint32_t divr, uint32_t sysclk_hz);
void clock_set_280mhz();

}  // namespace board
