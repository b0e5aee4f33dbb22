// Register blocks that the display code touches but other models provide: the clock controller's
// reset and enable registers, and the system control block's cache registers. Plain registers at
// their addresses, added only where the board has no model of its own yet.
#pragma once

#include "vboard/board.hpp"

namespace support {

// The level-1 data cache geometry: 128 sets, 4 ways, 32-byte lines (16 KiB).
constexpr uint32_t CCSIDR_16K_4WAY = 0xF00FE019;

void add_missing_stand_ins(vboard::Board& board);

}  // namespace support
