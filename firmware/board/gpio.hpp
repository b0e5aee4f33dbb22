// GPIO ports: register blocks and register offsets.
// Transcribed from the reference manual apart from the virtual board's copy, on purpose: each checks the other.
#pragma once

#include <cstdint>

namespace board {

constexpr uint32_t GPIOA = 0x58020000;
constexpr uint32_t GPIOB = 0x58020400;
constexpr uint32_t GPIOC = 0x58020800;
constexpr uint32_t GPIOD = 0x58020C00;
constexpr uint32_t GPIOE = 0x58021000;

constexpr uint32_t GPIO_MODER = 0x00;
constexpr uint32_t GPIO_OTYPER = 0x04;
constexpr uint32_t GPIO_OSPEEDR = 0x08;
constexpr uint32_t GPIO_PUPDR = 0x0C;
constexpr uint32_t GPIO_IDR = 0x10;
constexpr uint32_t GPIO_ODR = 0x14;
constexpr uint32_t GPIO_BSRR = 0x18;
constexpr uint32_t GPIO_AFRL = 0x20;
constexpr uint32_t GPIO_AFRH = 0x24;

// BSRR: bit n drives pin n high, bit n + 16 drives it low.
[[nodiscard]] constexpr uint32_t bsrr_set(unsigned pin) { return 1U << pin; }
[[nodiscard]] constexpr uint32_t bsrr_reset(unsigned pin) { return 1U << (pin + 16U); }

}  // namespace board
