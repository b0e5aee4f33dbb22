// The nested vectored interrupt controller: the firmware only ever switches every interrupt off.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::nvic {

// ICERn and ICPRn: bit k of register n stands for interrupt 32 n + k, written 1 to act on it.
struct Interrupts;

constexpr uint32_t ICER0 = 0xE000E180;
constexpr uint32_t ICPR0 = 0xE000E280;
constexpr unsigned REGISTER_COUNT = 8;  // ICER0..7, ICPR0..7
constexpr uint32_t REGISTER_STRIDE = sizeof(uint32_t);

// The n-th register of a bank (disable, clear pending).
[[nodiscard]] constexpr reg::Register<Interrupts> icer(uint32_t n)
{
    return reg::Register<Interrupts>{ICER0 + n * REGISTER_STRIDE};
}
[[nodiscard]] constexpr reg::Register<Interrupts> icpr(uint32_t n)
{
    return reg::Register<Interrupts>{ICPR0 + n * REGISTER_STRIDE};
}

constexpr reg::Value<Interrupts> ALL_INTERRUPTS{0xFFFFFFFF};

}  // namespace board::nvic
