// Stalls: an idle loop whose reads can never show anything else (no event of the board, no
// exception and nothing off the chip could change them) never ends. The run then ends with one
// line that names where the core waits and for which bits of which register.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/core/core.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

struct Stall {
    uint32_t at = 0;       // the loop's first instruction
    uint32_t address = 0;  // the register it polls
    uint32_t bits = 0;     // the bits of it that decide whether the loop ends (0: not found)
    // A loop that reads nothing at all, with interrupts masked: no exception but NMI (which
    // nothing on the board raises) can take the core out of it, only a reset.
    bool masked = false;
};

// Whether the pass just run, which came back to the loop's head as it found it, made no access
// at all while PRIMASK masks every configurable exception.
[[nodiscard]] bool masked_pass_never_ends(const Core& core, const std::vector<BusAccess>& accesses);

// Whether the pass just run, which came back to the loop's head as it found it, can never end
// the loop: it read the board, and none of its reads can change.
[[nodiscard]] bool pass_never_ends(vboard::Board& board, const std::vector<BusAccess>& accesses);

// The register and bits the loop at `head` waits on. The core stands at `head`, and one pass of
// `instructions` made `accesses`. Each bit of each read is flipped in turn, and the pass run
// again on a copy of the core and its memory: a bit whose flip lets the pass leave the loop is
// one the loop waits on.
[[nodiscard]] Stall find_stall(const Core& core, vboard::Board& board, uint32_t head, uint64_t instructions,
                               const std::vector<BusAccess>& accesses);

// The run's line for it.
[[nodiscard]] std::string stall_line(vboard::Board& board, const Stall& stall);

}  // namespace emu
