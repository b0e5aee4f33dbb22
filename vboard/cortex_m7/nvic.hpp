// The nested vectored interrupt controller: set/clear-enable and set/clear-pending registers for
// the device's 155 interrupt lines, and their priority bytes. A line's pending bit is the board's
// pending exception 16 + line, which the arbiter takes.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

constexpr uint32_t NVIC_ISER0 = 0x000;
constexpr uint32_t NVIC_ICER0 = 0x080;
constexpr uint32_t NVIC_ISPR0 = 0x100;
constexpr uint32_t NVIC_ICPR0 = 0x180;
constexpr uint32_t NVIC_IPR0 = 0x300;
constexpr unsigned NVIC_IRQ_COUNT = 155;

class Nvic : public Peripheral {
public:
    Nvic(Board& board, Placement at);
    [[nodiscard]] bool enabled(unsigned irq) const
    {
        return ((peek(word_of(NVIC_ISER0, irq)) >> (irq % 32U)) & 1U) != 0;
    }
    [[nodiscard]] bool pending(unsigned irq) const;
    // The line's priority byte as written (its four implemented bits, 7:4).
    [[nodiscard]] uint32_t priority(unsigned irq) const;

private:
    [[nodiscard]] static uint32_t word_of(uint32_t first, unsigned irq) { return first + 4U * (irq / 32U); }
    void define_enables(unsigned index);
    void define_pending(unsigned index);
    [[nodiscard]] uint32_t pending_word(unsigned index) const;

    Board& board_;
};

}  // namespace vboard
