// The power controller: the supply configuration and the voltage scale. A new scale takes time to
// reach (VOSRDY low meanwhile); the clocks and the flash wait states are held to what the scale in
// effect allows, and every step beyond it is reported as it happens.
#pragma once

#include <cstdint>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;
struct VoltageScale;

constexpr uint32_t PWR_CR1 = 0x00;
constexpr uint32_t PWR_CSR1 = 0x04;
constexpr uint32_t PWR_CR3 = 0x0C;
constexpr uint32_t PWR_SRDCR = 0x18;

constexpr uint32_t PWR_SRDCR_VOSRDY = 1U << 13;
constexpr uint32_t PWR_CSR1_ACTVOSRDY = 1U << 13;
constexpr uint32_t PWR_VOS_AT_RESET = 0;  // VOS3

// The regulator's settling into a new scale. The datasheet gives no figure for it; a settling
// longer than a PLL lock is assumed, so that only a wait on VOSRDY makes a raised clock safe.
constexpr Picoseconds VOLTAGE_SCALE_SETTLING = 100 * PS_PER_US;

class Pwr : public Peripheral {
public:
    Pwr(Board& board, Placement at);
    // The voltage scale as written: 0 = VOS3 (lowest) to 3 = VOS0 (highest).
    [[nodiscard]] uint32_t vos() const { return (peek(PWR_SRDCR) >> 14) & 0x3U; }
    // The scale the core supply stands at (ACTVOS): the written one once VOSRDY is back.
    [[nodiscard]] uint32_t active_vos() const { return state_.active_vos; }
    [[nodiscard]] bool vos_ready() const { return state_.transition == 0; }

    // The scale the clocks are held to: the lower of the written and the reached one.
    [[nodiscard]] const VoltageScale& scale_in_effect() const;
    [[nodiscard]] bool clocks_over_scale() const;
    // Holds the clocks to the scale in effect; one line for each step beyond it, when it
    // happens. The flash interface then checks its wait states against the same scale.
    void check_clock_limits();

private:
    void on_reset() override;
    void scale_written(uint32_t before, uint32_t now);
    void scale_reached();
    void supply_written(uint32_t before, uint32_t now);
    void check_bus_clock_limits(const VoltageScale& scale);

    // Where the regulator stands beside the registers.
    struct State {
        uint32_t active_vos = PWR_VOS_AT_RESET;
        VirtualClock::EventId transition = 0;
    };

    Board& board_;
    State state_;
    // The supply configuration takes one write after power-on; a system reset keeps it.
    bool supply_locked_ = false;
    uint32_t supply_ = 0;
};

}  // namespace vboard
