// GPIO ports A to E: mode, output type, speed, pull, input and output data, bit set/reset,
// alternate functions; and the level of each pin as the outside world drives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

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

// Where a pin's line stands: driven or pulled to a level, or left floating.
enum class PinLevel : uint8_t { low, high, floating };

class GpioPort : public Peripheral {
public:
    GpioPort(char letter, Placement at);

    [[nodiscard]] char letter() const { return letter_; }

    // Where the port tells a broken rule, named with its pin (the board's report once until reset).
    using RuleReport = std::function<void(const std::string& rule, const std::string& line)>;
    void report_to(RuleReport report) { report_ = std::move(report); }

    // A pin wired to a part of the board that reads or drives it (a button): a read of such an
    // input while it floats is told. An unwired input reads noise that nothing uses.
    void wire(unsigned pin) { wired_ |= 1U << pin; }

    // The outside world: a button holds its pin low, or lets it go.
    void drive(unsigned pin, ExternalDrive level);

    [[nodiscard]] uint32_t mode(unsigned pin) const { return (peek(GPIO_MODER) >> (2U * pin)) & 3U; }
    [[nodiscard]] uint32_t pull(unsigned pin) const { return (peek(GPIO_PUPDR) >> (2U * pin)) & 3U; }
    [[nodiscard]] uint32_t alternate(unsigned pin) const;
    [[nodiscard]] bool open_drain(unsigned pin) const { return ((peek(GPIO_OTYPER) >> pin) & 1U) != 0; }
    // The line a pin puts out when the chip's signal for it (the output latch, or the signal
    // of the peripheral an alternate-function pin carries) is `signal_high`: a push-pull driver
    // drives both levels; an open-drain one drives only low and, for high, lets the line go to
    // the outside drive, else its pull, else it floats. An input or analog pin drives nothing.
    [[nodiscard]] PinLevel line(unsigned pin, bool signal_high) const;
    // The line of a pin as it stands now (an output's signal is its latch).
    [[nodiscard]] PinLevel line(unsigned pin) const;
    // The level the pin stands at, as IDR shows it: the line, a floating one read as low; an
    // analog pin reads low.
    [[nodiscard]] bool level(unsigned pin) const;
    // True when the pin is an output: its latch is the signal put out.
    [[nodiscard]] bool driven(unsigned pin) const { return mode(pin) == GPIO_MODE_OUTPUT; }

    // Called with (pin, output, line) whenever a pin's line or its output role changes.
    using OutputListener = std::function<void(unsigned pin, bool output, PinLevel line)>;
    void on_output_change(OutputListener listener) { listeners_.push_back(std::move(listener)); }

private:
    void on_reset() override;
    void outputs_may_have_changed();
    uint32_t input_data() const;
    [[nodiscard]] uint32_t floating_inputs() const;
    void tell_floating_reads();
    // The registers that decide a pin's line, read once for all pins.
    struct Drivers {
        uint32_t moder, otyper, pupdr, odr;
    };
    [[nodiscard]] Drivers drivers() const;
    [[nodiscard]] PinLevel undriven_line(const Drivers& d, unsigned pin) const;
    [[nodiscard]] PinLevel line(const Drivers& d, unsigned pin, bool signal_high) const;
    [[nodiscard]] bool level(const Drivers& d, unsigned pin) const;

    char letter_;
    // What the board outside drives: a reset of the chip does not let go of a held button.
    std::array<ExternalDrive, 16> external_{};
    // What the listeners were last told: a reset's changes are told against it.
    uint32_t output_mask_ = 0;  // pins in output mode
    std::array<PinLevel, 16> output_lines_{};
    // Who watches the lines, where rules are told, which pins the board wires: set once.
    std::vector<OutputListener> listeners_;
    RuleReport report_;
    uint32_t wired_ = 0;
};

// The port of that letter ('A' to 'E'); null when the board has none.
[[nodiscard]] GpioPort* gpio_port(Board& board, char letter);
// The port whose block starts at `base`; null when the board has none there.
[[nodiscard]] GpioPort* gpio_port(Board& board, uint32_t base);

}  // namespace vboard
