// The chip's peripherals as the board puts them on its bus, each once: the model, where its block
// starts and how far it reaches, the RCC enable bit that clocks its bus interface and the RCC
// reset bit that puts it back to its reset state. A block with neither (RCC, PWR, the flash
// interface, DBGMCU, the core's system area) is always clocked and goes back to reset only with
// the chip.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

struct MachinePart {
    Placement at;
    // Builds the model for its place; the model keeps the place and knows no other.
    std::unique_ptr<Peripheral> (*make)(Board& board, Placement at);
    std::optional<ClockEnable> clock;  // empty: always clocked
    std::optional<ResetLine> reset;    // empty: no reset line of its own
};

// In the order the board builds them. The RCC comes first: the gated blocks follow its enable
// registers.
[[nodiscard]] std::span<const MachinePart> machine();

}  // namespace vboard
