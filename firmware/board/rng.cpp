#include "firmware/board/rng.hpp"

#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"

namespace board {

namespace {

struct RngCr;
struct RngSr;
struct RngDr;
constexpr reg::Register<RngCr> RNG_CR{0x48021800};
constexpr reg::Register<RngSr> RNG_SR{0x48021804};
constexpr reg::Register<RngDr> RNG_DR{0x48021808};
constexpr reg::Field<RngCr> RNG_CR_RNGEN{reg::bit(2)};
constexpr reg::Field<RngCr> RNG_CR_CED{reg::bit(5)};
constexpr reg::Field<RngCr> RNG_CR_CONDRST{reg::bit(30)};
constexpr reg::Field<RngSr> RNG_SR_DRDY{reg::bit(0)};

// Clock-error detection stays on.
constexpr reg::Value<RngCr> CLOCK_ERROR_DETECTION_ON = reg::ALL_CLEAR;

// The configuration takes effect through a conditioning reset: CONDRST set together with the new
// settings in one write, then cleared.
uint32_t rng_configure(reg::Value<RngCr> clock_error_detection)
{
    reg::modify(RNG_CR, RNG_CR_CONDRST.mask() | RNG_CR_CED.mask(), clock_error_detection | RNG_CR_CONDRST.mask());
    reg::clear_bits(RNG_CR, RNG_CR_CONDRST.mask());
    return 0;
}

}  // namespace

void rng_init()
{
    reg::write_field(rcc::CDCCIP2R, rcc::CDCCIP2R_RNGSEL, rcc::RNGSEL_PLL1_Q);
    rcc::enable(rcc::RNG);
    (void)rng_configure(CLOCK_ERROR_DETECTION_ON);
    reg::set_bits(RNG_CR, RNG_CR_RNGEN.mask());
}

uint32_t rng_read()
{
    while (reg::read_field(RNG_SR, RNG_SR_DRDY) == 0) {
    }
    return reg::read32(RNG_DR).bits;
}

}  // namespace board
