// The power controller: the supply configuration and the voltage scale, with its ready flags.
#pragma once

#include <cstdint>

#include "vboard/peripheral.hpp"

namespace vboard {

constexpr uint32_t PWR_BASE = 0x58024800;
constexpr uint32_t PWR_CR1 = 0x00;
constexpr uint32_t PWR_CSR1 = 0x04;
constexpr uint32_t PWR_CR3 = 0x0C;
constexpr uint32_t PWR_SRDCR = 0x18;

class Pwr : public Peripheral {
public:
    Pwr();
    // The voltage scale as written: 0 = VOS3 (lowest) to 3 = VOS0 (highest).
    [[nodiscard]] uint32_t vos() const { return (peek(PWR_SRDCR) >> 14) & 0x3U; }
};

}  // namespace vboard
