// Analog input: three board pins and converter ADC2 set up for channel 4 (PC4), left disabled.
#pragma once

#include <cstdint>

namespace board {

constexpr uint32_t ADC1 = 0x40022000;
constexpr uint32_t ADC2 = 0x40022100;
constexpr uint32_t ADC12_COMMON = 0x40022300;

// Every field holds register bits already in position.
struct AdcCommonInit {
    uint32_t clock_mode;      // CCR CKMODE and PRESC
    uint32_t multimode;       // CCR DUAL
    uint32_t dma_access;      // CCR DAMDF
    uint32_t sampling_delay;  // CCR DELAY
};

struct AdcInit {
    uint32_t resolution;      // CFGR RES
    uint32_t left_shift;      // CFGR2 LSHIFT
    uint32_t low_power_wait;  // CFGR AUTDLY
};

struct AdcRegularInit {
    uint32_t trigger_source;   // CFGR EXTSEL and EXTEN
    uint32_t sequence_length;  // SQR1 L: conversions - 1
    uint32_t discontinuous;    // CFGR DISCEN and DISCNUM
    uint32_t continuous;       // CFGR CONT
    uint32_t data_management;  // CFGR DMNGT
    uint32_t overrun;          // CFGR OVRMOD
};

void adc_common_init_defaults(AdcCommonInit& init);
void adc_init_defaults(AdcInit& init);
void adc_regular_init_defaults(AdcRegularInit& init);

// Each returns 0 when it wrote the registers, 1 when it found a converter enabled and wrote
// nothing: an enabled converter ignores configuration writes.
uint32_t adc_common_init(uint32_t common, const AdcCommonInit& init);
uint32_t adc_init(uint32_t adc, const AdcInit& init);
uint32_t adc_regular_init(uint32_t adc, const AdcRegularInit& init);

void analog_input_init();

}  // namespace board
