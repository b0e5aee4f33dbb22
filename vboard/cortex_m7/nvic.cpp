#include "vboard/cortex_m7/nvic.hpp"

#include <string>

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

constexpr unsigned REGISTER_PAIRS = 8;  // ISER0..7 and the others; lines beyond 154 read as 0
constexpr unsigned LINES_PER_WORD = 32;
constexpr unsigned PRIORITY_WORDS = (NVIC_IRQ_COUNT + 3) / 4;
constexpr uint32_t PRIORITY_BITS = 0xF0F0F0F0;  // four implemented bits per priority byte
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint32_t BYTE = 0xFF;

// The lines a register of 32 implements.
uint32_t implemented(unsigned index)
{
    const unsigned first = index * LINES_PER_WORD;
    if (first >= NVIC_IRQ_COUNT) {
        return 0;
    }
    const unsigned count = NVIC_IRQ_COUNT - first;
    return count >= LINES_PER_WORD ? 0xFFFFFFFFU : (1U << count) - 1U;
}

}  // namespace

Nvic::Nvic(Board& board, Placement at) : Peripheral("NVIC", at), board_(board)
{
    for (unsigned i = 0; i < REGISTER_PAIRS; ++i) {
        define_enables(i);
        define_pending(i);
    }
    for (unsigned i = 0; i < PRIORITY_WORDS; ++i) {
        define("IPR" + std::to_string(i), NVIC_IPR0 + 4U * i, 0, PRIORITY_BITS, W8 | W32).on_write =
            [this](uint32_t before, uint32_t now, uint32_t) {
                if (before != now) {
                    board_.exception_priorities_changed();
                }
            };
    }
}

// Writing 1 to a bit of the set register sets it, of the clear register clears it; 0 does nothing.
// Both read the current state, which lives in the set register. A line enabled while it is
// pending may be taken at once.
void Nvic::define_enables(unsigned index)
{
    const uint32_t set = NVIC_ISER0 + 4U * index;
    const uint32_t lines = implemented(index);
    define("ISER" + std::to_string(index), set, 0, 0).on_write = [this, set, index, lines](uint32_t, uint32_t,
                                                                                           uint32_t written) {
        const uint32_t rising = written & lines & ~peek(set);
        poke(set, peek(set) | (written & lines));
        if ((rising & pending_word(index)) != 0) {
            board_.exceptions_changed();
        }
    };
    Register& clear = define("ICER" + std::to_string(index), NVIC_ICER0 + 4U * index, 0, 0);
    clear.on_read = [this, set](uint32_t) { return peek(set); };
    clear.on_write = [this, set](uint32_t, uint32_t, uint32_t written) { poke(set, peek(set) & ~written); };
}

// The pending bits are the board's pending exceptions, so that a line raised by a model and one
// set here are the same bit. Only writes and the board's events change them.
void Nvic::define_pending(unsigned index)
{
    const uint32_t lines = implemented(index);
    const unsigned first = EXCEPTION_IRQ0 + index * LINES_PER_WORD;
    struct Side {
        const char* name;
        uint32_t offset;
        bool pends;  // ISPR: a one pends its line; ICPR: a one clears it
    };
    for (const Side side : {Side{"ISPR", NVIC_ISPR0, true}, Side{"ICPR", NVIC_ICPR0, false}}) {
        Register& r = define(side.name + std::to_string(index), side.offset + 4U * index, 0, 0);
        r.on_read = [this, index](uint32_t) { return pending_word(index); };
        r.steady_until = [](Picoseconds) { return STEADY_FOREVER; };
        r.on_write = [this, first, lines, pends = side.pends](uint32_t, uint32_t, uint32_t written) {
            for (unsigned bit = 0; bit < LINES_PER_WORD; ++bit) {
                if ((((written & lines) >> bit) & 1U) == 0) {
                    continue;
                }
                if (pends) {
                    board_.pend_exception(first + bit);
                } else {
                    board_.clear_exception(first + bit);
                }
            }
        };
    }
}

uint32_t Nvic::pending_word(unsigned index) const
{
    uint32_t word = 0;
    const unsigned first = EXCEPTION_IRQ0 + index * LINES_PER_WORD;
    for (unsigned bit = 0; bit < LINES_PER_WORD && first + bit < EXCEPTION_NUMBER_LIMIT; ++bit) {
        word |= (board_.exception_pending(first + bit) ? 1U : 0U) << bit;
    }
    return word & implemented(index);
}

bool Nvic::pending(unsigned irq) const { return board_.exception_pending(EXCEPTION_IRQ0 + irq); }

uint32_t Nvic::priority(unsigned irq) const
{
    return (peek(NVIC_IPR0 + 4U * (irq / 4U)) >> (BITS_PER_BYTE * (irq % 4U))) & BYTE;
}

}  // namespace vboard
