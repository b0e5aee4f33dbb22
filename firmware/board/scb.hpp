// The system control block: vector table, reset and priority grouping, exception priorities,
// coprocessor access, and the level-1 caches' identification and maintenance.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::scb {

struct Vtor;
struct Aircr;
struct Ccr;
struct Shpr3Systick;
struct Ccsidr;
struct Csselr;
struct Cpacr;
struct Iciallu;
struct SetWay;

constexpr reg::Register<Vtor> VTOR{0xE000ED08};
constexpr reg::Register<Aircr> AIRCR{0xE000ED0C};
constexpr reg::Register<Ccr> CCR{0xE000ED14};
// SysTick's priority: the top byte of SHPR3 (0xE000ED20), written as one byte.
constexpr reg::Register<Shpr3Systick> SHPR3_SYSTICK_PRIORITY{0xE000ED23};
constexpr reg::Register<Ccsidr> CCSIDR{0xE000ED80};
constexpr reg::Register<Csselr> CSSELR{0xE000ED84};
constexpr reg::Register<Cpacr> CPACR{0xE000ED88};
constexpr reg::Register<Iciallu> ICIALLU{0xE000EF50};
constexpr reg::Register<SetWay> DCISW{0xE000EF60};
constexpr reg::Register<SetWay> DCCISW{0xE000EF74};

constexpr reg::Value<Vtor> vector_table_at(uint32_t address) { return reg::Value<Vtor>{address}; }

// AIRCR writes are ignored unless they carry the key in VECTKEY.
enum Vectkey : uint32_t { VECTKEY_WRITE = 0x05FA };
constexpr reg::Field<Aircr, Vectkey> AIRCR_VECTKEY{16, 16};
constexpr reg::Field<Aircr> AIRCR_PRIGROUP{8, 3};
constexpr reg::Field<Aircr> AIRCR_SYSRESETREQ{reg::bit(2)};

constexpr reg::Field<Ccr> CCR_DC{reg::bit(16)};
constexpr reg::Field<Ccr> CCR_IC{reg::bit(17)};

constexpr reg::Field<Ccsidr> CCSIDR_NUMSETS{13, 15};       // sets - 1
constexpr reg::Field<Ccsidr> CCSIDR_ASSOCIATIVITY{3, 10};  // ways - 1
// CSSELR: level 1 (LEVEL = 0), data cache (InD = 0).
constexpr reg::Value<Csselr> CSSELR_L1_DATA{0};

// CP10 and CP11: the floating-point unit's access, the same for both.
enum CoprocessorAccess : uint32_t { ACCESS_DENIED = 0, ACCESS_PRIVILEGED = 1, ACCESS_FULL = 3 };
constexpr reg::Field<Cpacr, CoprocessorAccess> CPACR_CP10{20, 2};
constexpr reg::Field<Cpacr, CoprocessorAccess> CPACR_CP11{22, 2};
constexpr reg::Value<Cpacr> FPU_FULL_ACCESS = CPACR_CP10(ACCESS_FULL) | CPACR_CP11(ACCESS_FULL);

// ICIALLU ignores the value written: the write itself invalidates the instruction cache.
constexpr reg::Value<Iciallu> ICIALLU_ANY{0};

// The set/way operand of DCISW and DCCISW for the core's data cache: 32-byte lines put the set
// at bit 5, four ways put the way at bit 30.
constexpr reg::Field<SetWay> SETWAY_SET{5, 9};
constexpr reg::Field<SetWay> SETWAY_WAY{30, 2};

}  // namespace board::scb
