// Pin configuration: one record applied to the pins of one port.
#pragma once

#include <cstdint>

#include "firmware/board/gpio.hpp"

namespace board {

constexpr uint32_t PIN_MODE_INPUT = 0;
constexpr uint32_t PIN_MODE_OUTPUT = 1;
constexpr uint32_t PIN_MODE_ALTERNATE = 2;
constexpr uint32_t PIN_MODE_ANALOG = 3;
constexpr uint32_t PIN_SPEED_LOW = 0;
constexpr uint32_t PIN_PUSH_PULL = 0;
constexpr uint32_t PIN_PULL_NONE = 0;
constexpr uint32_t PIN_PULL_UP = 1;

struct PinInit {
    uint32_t pins;         // bit n = pin n
    uint32_t mode;         // MODER: input, output, alternate function, analog
    uint32_t speed;        // OSPEEDR
    uint32_t output_type;  // OTYPER: push-pull or open-drain
    uint32_t pull;         // PUPDR: none, pull-up, pull-down
    uint32_t alternate;    // AFRL/AFRH
};

void pin_init_defaults(PinInit& init);
uint32_t pin_init(uint32_t port, const PinInit& init);

}  // namespace board
