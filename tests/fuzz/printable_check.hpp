// What a parser says about outside input reaches a terminal: one line, no control bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fuzz {

constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t DELETE = 0x7F;

inline void check_printable_line(const std::string& text)
{
    if (text.empty()) {
        throw std::logic_error("a refusal without a reason");
    }
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        if (byte < FIRST_PRINTABLE || byte == DELETE) {
            throw std::logic_error("a control byte in a message: " + text);
        }
    }
}

}  // namespace fuzz
