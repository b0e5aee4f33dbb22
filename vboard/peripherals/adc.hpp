// Analog-to-digital converters ADC1 and ADC2: the configuration registers (their common block
// is a model of its own, adc_common.hpp). Conversions are not modelled; ADEN can be set by tests (the system never sets it).
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t ADC_ISR = 0x00;
constexpr uint32_t ADC_IER = 0x04;
constexpr uint32_t ADC_CR = 0x08;
constexpr uint32_t ADC_CFGR = 0x0C;
constexpr uint32_t ADC_CFGR2 = 0x10;
constexpr uint32_t ADC_SMPR1 = 0x14;
constexpr uint32_t ADC_SMPR2 = 0x18;
constexpr uint32_t ADC_PCSEL = 0x1C;
constexpr uint32_t ADC_SQR1 = 0x30;
constexpr uint32_t ADC_SQR2 = 0x34;
constexpr uint32_t ADC_SQR3 = 0x38;
constexpr uint32_t ADC_SQR4 = 0x3C;
constexpr uint32_t ADC_DR = 0x40;
constexpr uint32_t ADC_CR_ADEN = 1U << 0;

class Adc : public Peripheral {
public:
    Adc(const char* name, Placement at);
    void set_enabled(bool on) { poke(ADC_CR, on ? (peek(ADC_CR) | ADC_CR_ADEN) : (peek(ADC_CR) & ~ADC_CR_ADEN)); }
};

}  // namespace vboard
