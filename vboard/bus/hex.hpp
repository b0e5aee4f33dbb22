// Addresses, register values and bytes as every report line of the board, the emulator and
// mandelsim writes them: 0x and upper-case digits, at least `digits` of them; bytes as pairs of
// digits apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vboard {

constexpr int WORD_DIGITS = 8;

inline std::string hex(uint64_t value, int digits = WORD_DIGITS)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// "AB 01 FF", without 0x.
inline std::string hex_bytes(std::span<const uint8_t> bytes)
{
    std::string text;
    char part[4];
    for (const uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

}  // namespace vboard
