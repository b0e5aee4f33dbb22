// The system configuration controller: only its presence matters (reset and clock of the block).
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t SYSCFG_PMCR = 0x04;
constexpr uint32_t SYSCFG_EXTICR1 = 0x08;

class Syscfg : public Peripheral {
public:
    explicit Syscfg(Placement at);
};

}  // namespace vboard
