// The core's SysTick timer: a 24-bit down-counter at the processor clock that reloads from LOAD,
// sets COUNTFLAG each time it counts down to zero and then, with TICKINT, pends the SysTick
// exception. Its value is computed from virtual time; only the zero crossings are scheduled.
#pragma once

#include <cstdint>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t SYST_CSR = 0x00;
constexpr uint32_t SYST_RVR = 0x04;
constexpr uint32_t SYST_CVR = 0x08;
constexpr uint32_t SYST_CALIB = 0x0C;

constexpr uint32_t SYST_CSR_ENABLE = 1U << 0;
constexpr uint32_t SYST_CSR_TICKINT = 1U << 1;
constexpr uint32_t SYST_CSR_CLKSOURCE = 1U << 2;
constexpr uint32_t SYST_CSR_COUNTFLAG = 1U << 16;
constexpr uint32_t SYST_COUNTER_MASK = 0x00FFFFFF;

class SysTick : public Peripheral {
public:
    SysTick(Board& board, Placement at);

    [[nodiscard]] uint32_t current_value() const;
    [[nodiscard]] bool running() const { return (peek(SYST_CSR) & SYST_CSR_ENABLE) != 0; }
    // How many times the counter has reached zero since power-on.
    [[nodiscard]] uint64_t wraps() const { return wraps_; }
    // The counting clock: the processor clock, or the processor clock / 8 (CLKSOURCE = 0).
    [[nodiscard]] uint64_t counting_hz() const;

private:
    void on_reset() override;
    void freeze();          // the counter stops: its value is kept in CVR
    void start_counting();  // counting from the value in CVR, from now on
    void schedule_next_zero();
    void reached_zero();
    [[nodiscard]] uint64_t cycles_since_start() const;
    [[nodiscard]] uint32_t counted_value() const;  // from the time counted since the start

    // The counter beside its registers.
    struct State {
        Picoseconds started = 0;       // when counting last (re)started
        uint32_t start_value = 0;      // the counter's value then
        uint64_t start_hz = 0;         // the counting clock then
        uint64_t next_zero_cycle = 0;  // cycles after `started` of the next zero
        VirtualClock::EventId zero_event = 0;
    };

    Board& board_;
    State state_;
    // Since power-on, however often the core was reset: the tests read it.
    uint64_t wraps_ = 0;
};

}  // namespace vboard
