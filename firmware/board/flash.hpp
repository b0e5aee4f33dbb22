// The embedded flash interface: its wait states must suit the bus clock before that clock rises,
// and may come down only once the clock is slow again.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::flash {

struct Acr;
constexpr reg::Register<Acr> ACR{0x52002000};
// LATENCY is bits 3:0, as the reference manual and the vendor's device header give it. The
// SVD-derived descriptions make it bits 2:0; with that, a latency of 8 or more left by a loader
// would read as its low three bits, and a write would keep bit 3 set. Four bits read and write
// the whole field.
constexpr reg::Field<Acr> ACR_LATENCY{0, 4};

// A new latency takes effect only once it reads back.
inline void set_latency(uint32_t wait_states)
{
    reg::write_field(ACR, ACR_LATENCY, wait_states);
    reg::wait_field(ACR, ACR_LATENCY, wait_states);
}

}  // namespace board::flash
