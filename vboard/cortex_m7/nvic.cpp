#include "vboard/cortex_m7/nvic.hpp"

#include <string>

namespace vboard {

namespace {

constexpr unsigned REGISTER_PAIRS = 8;  // ISER0..7 and the others; lines beyond 154 read as 0
constexpr unsigned PRIORITY_WORDS = (NVIC_IRQ_COUNT + 3) / 4;
constexpr uint32_t PRIORITY_BITS = 0xF0F0F0F0;  // four implemented bits per priority byte

// The lines a register of 32 implements.
uint32_t implemented(unsigned index)
{
    const unsigned first = index * 32U;
    if (first >= NVIC_IRQ_COUNT) {
        return 0;
    }
    const unsigned count = NVIC_IRQ_COUNT - first;
    return count >= 32U ? 0xFFFFFFFFU : (1U << count) - 1U;
}

}  // namespace

Nvic::Nvic(Placement at) : Peripheral("NVIC", at)
{
    define_set_clear("ISER", "ICER", NVIC_ISER0, NVIC_ICER0);
    define_set_clear("ISPR", "ICPR", NVIC_ISPR0, NVIC_ICPR0);
    for (unsigned i = 0; i < PRIORITY_WORDS; ++i) {
        define("IPR" + std::to_string(i), NVIC_IPR0 + 4U * i, 0, PRIORITY_BITS, W8 | W32);
    }
}

// Writing 1 to a bit of the set register sets it, of the clear register clears it; 0 does nothing.
// Both read the current state, which lives in the set register.
void Nvic::define_set_clear(const char* set_name, const char* clear_name, uint32_t set_first, uint32_t clear_first)
{
    for (unsigned i = 0; i < REGISTER_PAIRS; ++i) {
        const uint32_t set = set_first + 4U * i;
        const uint32_t lines = implemented(i);
        define(set_name + std::to_string(i), set, 0, 0).on_write =
            [this, set, lines](uint32_t, uint32_t, uint32_t written) { poke(set, peek(set) | (written & lines)); };
        Register& clear = define(clear_name + std::to_string(i), clear_first + 4U * i, 0, 0);
        clear.on_read = [this, set](uint32_t) { return peek(set); };
        clear.on_write = [this, set](uint32_t, uint32_t, uint32_t written) { poke(set, peek(set) & ~written); };
    }
}

}  // namespace vboard
