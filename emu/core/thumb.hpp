// Just enough of the Thumb-2 encoding to tell which instructions can change nothing but the
// core's registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// An instruction is one halfword, or two when the first one starts with 0b11101, 0b11110 or 0b11111.
[[nodiscard]] constexpr bool is_wide(uint16_t first) { return (first >> 11U) >= 0x1DU; }

// What an instruction may do beyond the core's general registers and flags.
enum class Effect : uint8_t {
    registers_only,  // data processing, loads, branches, IT: nothing outside the core but reads
    store,           // a store (which may write what memory already holds)
    other,           // floating point, system, exclusive, hint or exception instructions
};

// The effect of the instruction at `code` (one or two halfwords, little-endian).
[[nodiscard]] Effect instruction_effect(const uint8_t* code);

}  // namespace emu
