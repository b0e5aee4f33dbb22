// The vector table: the first thing in the image, at its start, where VTOR points.
#include <array>
#include <cstddef>
#include <cstdint>

#include "firmware/board/memory_map.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"

namespace board {

namespace {

using Handler = void (*)();

constexpr std::size_t VECTOR_WORDS = 171;  // 16 system entries, IRQ 0 to 154
constexpr std::size_t FIRST_IRQ_WORD = 16;

constexpr std::size_t RESET_WORD = 1;
constexpr std::size_t HARDFAULT_WORD = 3;
constexpr std::size_t SYSTICK_WORD = 15;
// Reserved system entries.
constexpr std::array<std::size_t, 5> RESERVED_SYSTEM_WORDS{7, 8, 9, 10, 13};
// Interrupt lines this device does not have.
constexpr std::array<std::size_t, 19> ABSENT_IRQS{61,  62,  98,  99,  100, 101, 103, 104, 105, 106,
                                                  107, 108, 109, 114, 123, 126, 143, 146, 148};

// Words 1 to 170; bit 0 of each handler address (Thumb state) comes from the linker.
constexpr std::array<Handler, VECTOR_WORDS - 1> handler_words()
{
    std::array<Handler, VECTOR_WORDS - 1> words{};
    for (std::size_t word = 1; word < VECTOR_WORDS; ++word) {
        words[word - 1] = default_handler;
    }
    for (std::size_t word : RESERVED_SYSTEM_WORDS) {
        words[word - 1] = nullptr;
    }
    for (std::size_t irq : ABSENT_IRQS) {
        words[FIRST_IRQ_WORD + irq - 1] = nullptr;
    }
    words[RESET_WORD - 1] = reset_handler;
    words[HARDFAULT_WORD - 1] = hardfault_handler;
    words[SYSTICK_WORD - 1] = systick_handler;
    return words;
}

struct VectorTable {
    const void* initial_stack_pointer;
    std::array<Handler, VECTOR_WORDS - 1> handlers;
};
static_assert(sizeof(VectorTable) == VECTOR_WORDS * sizeof(uint32_t));

}  // namespace

// Kept by the linker script and placed first; constinit: it must be complete before any code runs.
[[gnu::section(".vectors"), gnu::used]] constinit const VectorTable vector_table{__stack_top__, handler_words()};

}  // namespace board
