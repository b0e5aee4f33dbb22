/*
 * Sets up the shared ADC registers, zero at reset, with only CCR writable.
 */
#include "vboard/peripherals/adc_common.hpp"

namespace vboard {

AdcCommon::AdcCommon(Placement at) : Peripheral("ADC12_COMMON", at)
{
    define_read_only("CSR", ADC_COMMON_CSR, 0);
    define("CCR", ADC_COMMON_CCR, 0);
    define_read_only("CDR", ADC_COMMON_CDR, 0);
}

}  // namespace vboard
