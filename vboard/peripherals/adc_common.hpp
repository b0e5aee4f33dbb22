// The common block of ADC1 and ADC2: their shared status, clock mode and dual-mode data
// registers. Conversions are not modelled.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t ADC_COMMON_CSR = 0x00;
constexpr uint32_t ADC_COMMON_CCR = 0x08;
constexpr uint32_t ADC_COMMON_CDR = 0x0C;

class AdcCommon : public Peripheral {
public:
    explicit AdcCommon(Placement at);
};

}  // namespace vboard
