// The core's debug control block: DEMCR, whose TRCENA enables the DWT and ITM. A debugger sets
// TRCENA when it attaches; the firmware sets it too, or the cycle counter runs only while a
// probe is attached. No lock covers DEMCR.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::dcb {

struct Demcr;

constexpr reg::Register<Demcr> DEMCR{0xE000EDFC};
constexpr reg::Field<Demcr> DEMCR_TRCENA{reg::bit(24)};

}  // namespace board::dcb
