// The memory protection unit: a region's attributes, chosen by its number in RNR.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::mpu {

struct Ctrl;
struct Rnr;
struct Rbar;
struct Rasr;

constexpr reg::Register<Ctrl> CTRL{0xE000ED94};
constexpr reg::Register<Rnr> RNR{0xE000ED98};
constexpr reg::Register<Rbar> RBAR{0xE000ED9C};
constexpr reg::Register<Rasr> RASR{0xE000EDA0};

constexpr reg::Field<Ctrl> CTRL_ENABLE{reg::bit(0)};
// Privileged accesses outside every region follow the default memory map.
constexpr reg::Field<Ctrl> CTRL_PRIVDEFENA{reg::bit(2)};

[[nodiscard]] constexpr reg::Value<Rnr> region(uint32_t number) { return reg::Value<Rnr>{number}; }
// RBAR with VALID = 0: the base of the region RNR selects, aligned to the region's size.
[[nodiscard]] constexpr reg::Value<Rbar> base(uint32_t address) { return reg::Value<Rbar>{address}; }

// A region of 2^(SIZE + 1) bytes.
enum RegionSize : uint32_t { SIZE_512K = 18 };
enum AccessPermission : uint32_t { AP_FULL_ACCESS = 3 };

constexpr reg::Field<Rasr> RASR_ENABLE{reg::bit(0)};
constexpr reg::Field<Rasr, RegionSize> RASR_SIZE{1, 5};
constexpr reg::Field<Rasr> RASR_SRD{8, 8};  // bit n set: subregion n off
constexpr reg::Field<Rasr> RASR_B{reg::bit(16)};
constexpr reg::Field<Rasr> RASR_C{reg::bit(17)};
constexpr reg::Field<Rasr> RASR_TEX{19, 3};
constexpr reg::Field<Rasr, AccessPermission> RASR_AP{24, 3};
constexpr reg::Field<Rasr> RASR_XN{reg::bit(28)};
// TEX 000, C 0, B 0.
constexpr reg::Value<Rasr> STRONGLY_ORDERED{0};

}  // namespace board::mpu
