// The core's data watchpoint and trace unit: its cycle counter. On the Cortex-M7 the unit sits
// behind a software lock: the core's writes to it are ignored until LAR is given the key (LSR
// shows the lock); reads always work.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::dwt {

struct Ctrl;
struct Cyccnt;
struct Lar;
struct Lsr;

constexpr reg::Register<Ctrl> CTRL{0xE0001000};
constexpr reg::Register<Cyccnt> CYCCNT{0xE0001004};
constexpr reg::Register<Lar> LAR{0xE0001FB0};
constexpr reg::Register<Lsr> LSR{0xE0001FB4};

constexpr reg::Field<Ctrl> CTRL_CYCCNTENA{reg::bit(0)};
constexpr reg::Value<Lar> LAR_KEY{0xC5ACCE55};
constexpr reg::Field<Lsr> LSR_LOCKED{reg::bit(1)};

}  // namespace board::dwt
