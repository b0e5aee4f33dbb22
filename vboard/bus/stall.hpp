// The line that ends a run whose firmware waits for a register that can never change, in both
// ways of running it.
#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// "stall: waiting at WHERE for RCC CR bit 29, which can never change"; `bits` 0 names the
// register alone.
std::string stall_line(const std::string& where, const std::string& register_name, uint32_t bits);
// "stall: looping at WHERE with interrupts masked, which nothing but a reset can end": a loop that
// touches nothing, with PRIMASK set.
std::string masked_loop_line(const std::string& where);

}  // namespace vboard
