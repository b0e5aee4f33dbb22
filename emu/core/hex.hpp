// Addresses and register values in the emulated way's lines: 0x and at least eight hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace emu {

inline std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace emu
