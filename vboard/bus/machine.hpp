// The chip's peripherals as the board puts them on its bus, each once: the model, where its block
// starts, the RCC enable bit that clocks its bus interface and the RCC reset bit that puts it back
// to its reset state. A block with neither (RCC, PWR, the flash interface, DBGMCU, the core's
// system area) is always clocked and goes back to reset only with the chip.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

// A block's reset bit in the RCC: when a write raises it, the block's registers go to reset.
struct ResetLine {
    uint32_t rstr_offset;  // within the RCC
    unsigned bit;
};

struct MachinePart {
    uint32_t base;
    std::unique_ptr<Peripheral> (*make)(Board& board, uint32_t base);
    std::optional<ClockEnable> clock;  // empty: always clocked
    std::optional<ResetLine> reset;    // empty: no reset line of its own
};

// In the order the board builds them. The RCC comes first: the gated blocks follow its enable
// registers.
[[nodiscard]] std::span<const MachinePart> machine();

}  // namespace vboard
