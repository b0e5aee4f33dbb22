// The clock controller's reset and clock-enable registers of the display peripherals.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace display {

constexpr uint32_t RCC = 0x58024400;
constexpr uint32_t RCC_APB3RSTR = RCC + 0x08C;
constexpr uint32_t RCC_APB1LRSTR = RCC + 0x090;
constexpr uint32_t RCC_APB4RSTR = RCC + 0x09C;
constexpr uint32_t RCC_APB3ENR = RCC + 0x144;
constexpr uint32_t RCC_APB1LENR = RCC + 0x148;
constexpr uint32_t RCC_APB4ENR = RCC + 0x154;

constexpr uint32_t RCC_APB3_LTDC = 1U << 3;
constexpr uint32_t RCC_APB1L_SPI2 = 1U << 14;
constexpr uint32_t RCC_APB1L_DAC1 = 1U << 29;
constexpr uint32_t RCC_APB4_DAC2 = 1U << 13;

// A peripheral is reset (bit set, then cleared) before its clock goes on.
inline void peripheral_reset(uint32_t reset_register, uint32_t bit)
{
    reg::set_bits(reset_register, bit);
    reg::clear_bits(reset_register, bit);
}

// The read-back makes sure the clock is on before the peripheral's registers are touched.
inline void peripheral_clock_on(uint32_t enable_register, uint32_t bit)
{
    reg::set_bits(enable_register, bit);
    (void)reg::read32(enable_register);
}

}  // namespace display
