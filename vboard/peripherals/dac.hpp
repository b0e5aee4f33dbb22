// The DACs that feed the backlight: DAC1 (two channels) and DAC2 (one channel). Without a
// trigger a channel's output follows its data register at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

constexpr uint32_t DAC_CR = 0x00;
constexpr uint32_t DAC_SWTRGR = 0x04;
constexpr uint32_t DAC_DHR12R1 = 0x08;
constexpr uint32_t DAC_DHR12R2 = 0x14;
constexpr uint32_t DAC_DOR1 = 0x2C;
constexpr uint32_t DAC_DOR2 = 0x30;
constexpr uint32_t DAC_SR = 0x34;
constexpr uint32_t DAC_MCR = 0x3C;

constexpr uint32_t DAC_CR_EN1 = 1U << 0;
constexpr uint32_t DAC_CR_EN2 = 1U << 16;

class Dac : public Peripheral {
public:
    Dac(const char* name, Placement at, unsigned channels);

    [[nodiscard]] bool enabled(unsigned channel) const;
    // The code the channel's output drives (0 to 4095).
    [[nodiscard]] uint32_t output(unsigned channel) const;
    // Called after a write that may have changed an output or its enable, and after reset.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    void on_reset() override;
    void transfer(unsigned channel);
    void changed();

    unsigned channels_;
    std::vector<std::function<void()>> listeners_;
};

// The backlight: lit when all three outputs are enabled, at their common level (the lowest,
// should they differ).
struct Backlight {
    uint32_t level;
    bool on;
};
[[nodiscard]] Backlight backlight(Board& board);

}  // namespace vboard
