/*
 * Gives a converter its registers with their reset values and writable bits; no write handler is
 * attached, so a write starts no conversion.
 */
#include "vboard/peripherals/adc.hpp"

namespace vboard {

namespace {

constexpr uint32_t CR_RESET = 0x20000000;    // DEEPPWD: deep power-down from reset
constexpr uint32_t CFGR_RESET = 0x80000000;  // JQDIS
constexpr uint32_t PCSEL_CHANNELS = 0x000FFFFF;

}  // namespace

Adc::Adc(const char* name, Placement at) : Peripheral(name, at)
{
    define("ISR", ADC_ISR, 0);
    define("IER", ADC_IER, 0);
    define("CR", ADC_CR, CR_RESET);
    define("CFGR", ADC_CFGR, CFGR_RESET);
    define("CFGR2", ADC_CFGR2, 0);
    // Ten sampling times of three bits each fill bits 0 to 29; the top two bits take no write.
    define("SMPR1", ADC_SMPR1, 0, 0x3FFFFFFF);
    define("SMPR2", ADC_SMPR2, 0, 0x3FFFFFFF);
    define("PCSEL", ADC_PCSEL, 0, PCSEL_CHANNELS);
    define("SQR1", ADC_SQR1, 0);
    define("SQR2", ADC_SQR2, 0);
    define("SQR3", ADC_SQR3, 0);
    define("SQR4", ADC_SQR4, 0);
    define_read_only("DR", ADC_DR, 0);
}

}  // namespace vboard
