// GPIO ports A to E: mode, output type, speed, pull, input and output data, bit set/reset,
// alternate functions; and the level of each pin as the outside world drives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/peripheral.hpp"

namespace vboard {

constexpr uint32_t GPIOA_BASE = 0x58020000;
constexpr uint32_t GPIOB_BASE = 0x58020400;
constexpr uint32_t GPIOC_BASE = 0x58020800;
constexpr uint32_t GPIOD_BASE = 0x58020C00;
constexpr uint32_t GPIOE_BASE = 0x58021000;
constexpr uint32_t GPIO_BLOCK_SIZE = 0x400;

constexpr uint32_t GPIO_MODER = 0x00;
constexpr uint32_t GPIO_OTYPER = 0x04;
constexpr uint32_t GPIO_OSPEEDR = 0x08;
constexpr uint32_t GPIO_PUPDR = 0x0C;
constexpr uint32_t GPIO_IDR = 0x10;
constexpr uint32_t GPIO_ODR = 0x14;
constexpr uint32_t GPIO_BSRR = 0x18;
constexpr uint32_t GPIO_LCKR = 0x1C;
constexpr uint32_t GPIO_AFRL = 0x20;
constexpr uint32_t GPIO_AFRH = 0x24;

constexpr uint32_t GPIO_MODE_INPUT = 0;
constexpr uint32_t GPIO_MODE_OUTPUT = 1;
constexpr uint32_t GPIO_MODE_ALTERNATE = 2;
constexpr uint32_t GPIO_MODE_ANALOG = 3;
constexpr uint32_t GPIO_PULL_UP = 1;
constexpr uint32_t GPIO_PULL_DOWN = 2;

// What drives a pin from outside the chip.
enum class ExternalDrive : uint8_t { none, low, high };

class GpioPort : public Peripheral {
public:
    GpioPort(char letter, uint32_t base);

    [[nodiscard]] char letter() const { return letter_; }

    // The outside world: a button holds its pin low, or lets it go.
    void drive(unsigned pin, ExternalDrive level);

    [[nodiscard]] uint32_t mode(unsigned pin) const { return (peek(GPIO_MODER) >> (2U * pin)) & 3U; }
    [[nodiscard]] uint32_t pull(unsigned pin) const { return (peek(GPIO_PUPDR) >> (2U * pin)) & 3U; }
    [[nodiscard]] uint32_t alternate(unsigned pin) const;
    // The level the pin stands at, as IDR shows it: an output follows its latch, an input its
    // outside drive or else its pull (a pin with neither reads low), an analog pin reads low.
    [[nodiscard]] bool level(unsigned pin) const;
    // True when the chip drives the pin (output mode), and then with which level.
    [[nodiscard]] bool driven(unsigned pin) const { return mode(pin) == GPIO_MODE_OUTPUT; }

    // Called with (pin, driven, level) whenever what the chip drives onto a pin changes.
    using OutputListener = std::function<void(unsigned pin, bool driven, bool level)>;
    void on_output_change(OutputListener listener) { listeners_.push_back(std::move(listener)); }

private:
    void on_reset() override;
    void outputs_may_have_changed();
    uint32_t input_data() const;

    char letter_;
    std::array<ExternalDrive, 16> external_{};
    uint32_t driven_mask_ = 0;  // pins in output mode, as last told to the listeners
    uint32_t driven_levels_ = 0;
    std::vector<OutputListener> listeners_;
};

}  // namespace vboard
