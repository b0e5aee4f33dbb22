// Comparing the access trace with an expected sequence; a mismatch names the first difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vboard/bus/trace.hpp"

namespace expect {

using vboard::Access;
using vboard::AccessKind;

// One expected access; time is not compared.
inline Access W(uint32_t address, uint32_t value) { return Access{AccessKind::write, 4, address, value, 0}; }
inline Access W16(uint32_t address, uint32_t value) { return Access{AccessKind::write, 2, address, value, 0}; }
inline Access W8(uint32_t address, uint32_t value) { return Access{AccessKind::write, 1, address, value, 0}; }
inline Access R(uint32_t address, uint32_t value) { return Access{AccessKind::read, 4, address, value, 0}; }
inline Access R16(uint32_t address, uint32_t value) { return Access{AccessKind::read, 2, address, value, 0}; }
inline Access DSB() { return Access{AccessKind::barrier_dsb, 0, 0, 0, 0}; }
inline Access ISB() { return Access{AccessKind::barrier_isb, 0, 0, 0, 0}; }
inline Access CPSIE() { return Access{AccessKind::interrupts_on, 0, 0, 0, 0}; }
inline Access FPSCR(uint32_t value) { return Access{AccessKind::fpscr_write, 0, 0, value, 0}; }

// The whole sequence, access for access.
::testing::AssertionResult sequence_is(const std::vector<Access>& actual, const std::vector<Access>& expected);

// `expected` occurs in `actual` in this order, with anything in between.
::testing::AssertionResult contains_in_order(const std::vector<Access>& actual, const std::vector<Access>& expected);

// A peripheral's reset pulse and clock enable (set, then read back once) in the clock controller,
// after every pin set-up (GPIO configuration registers) and before any access to the block
// [low, high]: the board's models answer an unclocked block, so only the order shows a fault.
::testing::AssertionResult reset_and_clocked_between_pins_and_block(const std::vector<Access>& accesses, uint32_t rstr,
                                                                    uint32_t enr, uint32_t bit, uint32_t low,
                                                                    uint32_t high);

// Only the accesses to `address`.
std::vector<Access> at(const std::vector<Access>& accesses, uint32_t address);
// Only the writes.
std::vector<Access> writes(const std::vector<Access>& accesses);

}  // namespace expect
