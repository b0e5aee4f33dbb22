// SysTick, the core's 24-bit system timer: the millisecond tick, and the busy waits before it runs.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::systick {

struct Csr;
struct Rvr;
struct Cvr;

constexpr reg::Register<Csr> CSR{0xE000E010};
constexpr reg::Register<Rvr> RVR{0xE000E014};
constexpr reg::Register<Cvr> CVR{0xE000E018};

constexpr reg::Field<Csr> CSR_ENABLE{reg::bit(0)};
constexpr reg::Field<Csr> CSR_TICKINT{reg::bit(1)};
constexpr reg::Field<Csr> CSR_CLKSOURCE{reg::bit(2)};  // 1: the processor clock
// Set when the counter wrapped since CSR was last read; reading CSR clears it.
constexpr reg::Field<Csr> CSR_COUNTFLAG{reg::bit(16)};

// The reload value: the counter counts from it down to 0, so a period of n cycles reloads n - 1.
[[nodiscard]] constexpr reg::Value<Rvr> reload_for(uint32_t cycles) { return reg::Value<Rvr>{cycles - 1U}; }
// Any write clears the current value (and COUNTFLAG).
constexpr reg::Value<Cvr> CVR_CLEAR{0};

constexpr uint32_t MS_PER_S = 1000;

}  // namespace board::systick
