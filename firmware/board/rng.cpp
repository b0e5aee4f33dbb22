#include "firmware/board/rng.hpp"

#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"

namespace board {

namespace {

constexpr uint32_t RNG_CR = 0x48021800;
constexpr uint32_t RNG_SR = 0x48021804;
constexpr uint32_t RNG_DR = 0x48021808;
constexpr uint32_t RNG_CR_RNGEN = 1U << 2;
constexpr uint32_t RNG_CR_CED = 1U << 5;
constexpr uint32_t RNG_CR_CONDRST = 1U << 30;
constexpr uint32_t RNG_SR_DRDY = 1U << 0;

// Clock-error detection stays on.
constexpr uint32_t CLOCK_ERROR_DETECTION_ON = 0;

// The configuration takes effect through a conditioning reset: CONDRST set together with the new
// settings in one write, then cleared.
uint32_t rng_configure(uint32_t clock_error_detection)
{
    reg::modify(RNG_CR, RNG_CR_CONDRST | RNG_CR_CED, clock_error_detection | RNG_CR_CONDRST);
    reg::clear_bits(RNG_CR, RNG_CR_CONDRST);
    return 0;
}

}  // namespace

void rng_init()
{
    reg::write_field(rcc::CDCCIP2R, rcc::CDCCIP2R_RNGSEL, rcc::RNGSEL_PLL1_Q);
    rcc::enable(rcc::RNG);
    (void)rng_configure(CLOCK_ERROR_DETECTION_ON);
    reg::set_bits(RNG_CR, RNG_CR_RNGEN);
}

uint32_t rng_read()
{
    while ((reg::read32(RNG_SR) & RNG_SR_DRDY) == 0) {
    }
    return reg::read32(RNG_DR);
}

}  // namespace board
