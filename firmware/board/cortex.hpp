// The Cortex-M7 core's system area: SysTick, NVIC and the system control block.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::cortex {

struct SystCsr;
struct ScbAircr;

constexpr reg::Register<SystCsr> SYST_CSR{0xE000E010};
constexpr uint32_t SYST_RVR = 0xE000E014;
constexpr reg::Field<SystCsr> SYST_CSR_ENABLE{reg::bit(0)};

constexpr uint32_t NVIC_ICER0 = 0xE000E180;
constexpr uint32_t NVIC_ICPR0 = 0xE000E280;
constexpr unsigned NVIC_REGISTER_COUNT = 8;  // ICER0..7, ICPR0..7
constexpr uint32_t NVIC_ALL_INTERRUPTS = 0xFFFFFFFF;

constexpr uint32_t SCB_VTOR = 0xE000ED08;
constexpr reg::Register<ScbAircr> SCB_AIRCR{0xE000ED0C};
constexpr uint32_t SCB_CPACR = 0xE000ED88;

// AIRCR writes are ignored unless they carry this key in bits 31:16.
constexpr uint32_t AIRCR_VECTKEY = 0x05FA0000;
constexpr reg::Field<ScbAircr> AIRCR_PRIGROUP{8, 3};
constexpr uint32_t AIRCR_SYSRESETREQ = reg::bit_mask(2);

// CP10 and CP11 (the floating-point unit): full access.
constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFU << 20;

constexpr uint32_t MS_PER_S = 1000;

}  // namespace board::cortex
