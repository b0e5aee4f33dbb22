// Why the core could not enter an exception, in the words a person debugging the image needs.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/bus/board.hpp"

namespace emu {

// The vector at VTOR lies outside RAM (VTOR never set, or set wrong), or the frame below `sp`
// does: "exception 3: its vector at 0x0000000C (VTOR 0x00000000) is not in RAM".
std::string entry_failure(vboard::Board& board, unsigned number, uint32_t vector_table, uint32_t sp);

}  // namespace emu
