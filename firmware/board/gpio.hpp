// GPIO ports: register blocks and register offsets.
// Transcribed from the reference manual apart from the virtual board's copy, on purpose: each checks the other.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"
#include "firmware/board/wiring.hpp"

namespace board {

constexpr uint32_t GPIOA = 0x58020000;
constexpr uint32_t GPIOB = 0x58020400;
constexpr uint32_t GPIOC = 0x58020800;
constexpr uint32_t GPIOD = 0x58020C00;
constexpr uint32_t GPIOE = 0x58021000;
// The ports follow each other at this stride, A first.
constexpr uint32_t GPIO_PORT_STRIDE = GPIOB - GPIOA;

// The register block of a pin's port.
[[nodiscard]] constexpr uint32_t port_of(wiring::Pin pin)
{
    return GPIOA + static_cast<uint32_t>(pin.port - 'A') * GPIO_PORT_STRIDE;
}

// Register layouts. MODER, OSPEEDR and PUPDR share one, two bits per pin; AFRL and AFRH share
// one, four bits per pin; OTYPER, IDR and ODR hold one bit per pin.
struct GpioTwoBitsPerPin;
struct GpioOtyper;
struct GpioIdr;
struct GpioOdr;
struct GpioBsrr;
struct GpioAfr;

constexpr reg::Offset<GpioTwoBitsPerPin> GPIO_MODER{0x00};
constexpr reg::Offset<GpioOtyper> GPIO_OTYPER{0x04};
constexpr reg::Offset<GpioTwoBitsPerPin> GPIO_OSPEEDR{0x08};
constexpr reg::Offset<GpioTwoBitsPerPin> GPIO_PUPDR{0x0C};
constexpr reg::Offset<GpioIdr> GPIO_IDR{0x10};
constexpr reg::Offset<GpioOdr> GPIO_ODR{0x14};
constexpr reg::Offset<GpioBsrr> GPIO_BSRR{0x18};
constexpr reg::Offset<GpioAfr> GPIO_AFRL{0x20};
constexpr reg::Offset<GpioAfr> GPIO_AFRH{0x24};

// BSRR: bit n drives pin n high, bit n + 16 drives it low.
[[nodiscard]] constexpr reg::Value<GpioBsrr> bsrr_set(unsigned pin) { return reg::Value<GpioBsrr>{1U << pin}; }
[[nodiscard]] constexpr reg::Value<GpioBsrr> bsrr_reset(unsigned pin)
{
    return reg::Value<GpioBsrr>{1U << (pin + 16U)};
}

}  // namespace board
