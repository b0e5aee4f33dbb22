// The external-memory controller: bank 1's control and timing registers.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t FMC_BCR1 = 0x00;
constexpr uint32_t FMC_BTR1 = 0x04;

class Fmc : public Peripheral {
public:
    explicit Fmc(Placement at);
    [[nodiscard]] bool bank1_enabled() const { return (peek(FMC_BCR1) & 1U) != 0; }
};

}  // namespace vboard
