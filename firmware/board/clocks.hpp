// The clock tree: HSI through the three PLLs; 88 MHz for the board set-up, 280 MHz to run.
#pragma once

#include <cstdint>

#include "firmware/board/clocks_hz.hpp"
#include "firmware/board/pwr.hpp"
#include "firmware/board/reg.hpp"

namespace board {

void clock_tree_init();
// Re-programs PLL1 and runs the system from its P output. `vos` is the voltage scale as SRDCR
// holds it (pwr::SRDCR_VOS(pwr::VOS0)); only its VOS bits are written. The dividers are real
// factors.
void clock_switch_pll1(uint32_t flash_latency, reg::Value<pwr::Srdcr> vos, uint32_t divm, uint32_t divn, uint32_t divp,
                       uint32_t divq, uint32_t divr, uint32_t sysclk_hz);
void clock_set_280mhz();

}  // namespace board
