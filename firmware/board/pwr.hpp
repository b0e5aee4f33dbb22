// The power controller: the supply configuration and the voltage scale of the core domain.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::pwr {

struct Cr3;
struct Srdcr;

constexpr uint32_t BASE = 0x58024800;
constexpr reg::Register<Cr3> CR3{BASE + 0x0C};
constexpr reg::Register<Srdcr> SRDCR{BASE + 0x18};

// CR3 2:0: BYPASS, LDOEN, SDEN (the step-down converter).
enum Supply : uint32_t { SUPPLY_LDO_ONLY = 0b010 };
constexpr reg::Field<Cr3, Supply> CR3_SUPPLY{0, 3};

// Voltage scales: VOS0 the highest (280 MHz), VOS3 the lowest (the reset value).
enum Vos : uint32_t { VOS3 = 0, VOS2 = 1, VOS1 = 2, VOS0 = 3 };
constexpr reg::Field<Srdcr, Vos> SRDCR_VOS{14, 2};
constexpr reg::Field<Srdcr> SRDCR_VOSRDY{reg::bit(13)};

}  // namespace board::pwr
