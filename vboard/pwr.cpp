#include "vboard/pwr.hpp"

namespace vboard {

namespace {

constexpr uint32_t CR1_RESET = 0xF000C000;
constexpr uint32_t CR3_RESET = 0x00000006;  // LDOEN and SMPSEN
constexpr uint32_t CR3_WRITABLE = 0x0300033F;
constexpr uint32_t SRDCR_VOS = 0x3U << 14;
constexpr uint32_t SRDCR_VOSRDY = 1U << 13;
constexpr uint32_t CSR1_ACTVOSRDY = 1U << 13;
constexpr unsigned ACTVOS_SHIFT = 14;

}  // namespace

Pwr::Pwr() : Peripheral("PWR", PWR_BASE, 0x400)
{
    define("CR1", PWR_CR1, CR1_RESET);
    // The voltage reaches its scale at once: both ready flags read 1.
    define_read_only("CSR1", PWR_CSR1, 0).on_read = [this](uint32_t) {
        return CSR1_ACTVOSRDY | (vos() << ACTVOS_SHIFT);
    };
    define("CR3", PWR_CR3, CR3_RESET, CR3_WRITABLE);
    define("SRDCR", PWR_SRDCR, 0, SRDCR_VOS).on_read = [](uint32_t stored) { return stored | SRDCR_VOSRDY; };
}

}  // namespace vboard
