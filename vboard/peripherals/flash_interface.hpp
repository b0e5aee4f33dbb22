// The embedded flash interface: the access control register with its wait states. A new LATENCY
// takes a few AXI clock cycles to apply and reads back only then; the voltage scale decides how
// many wait states the AXI clock needs.
#pragma once

#include <cstdint>
#include <optional>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

constexpr uint32_t FLASH_ACR = 0x00;

// AXI clock cycles from a LATENCY write to the new value reading back.
constexpr uint64_t FLASH_LATENCY_SWITCH_CYCLES = 4;

class FlashInterface : public Peripheral {
public:
    FlashInterface(Board& board, Placement at);
    // The wait states the interface applies, as LATENCY reads back.
    [[nodiscard]] uint32_t latency() const { return peek(FLASH_ACR) & 0xFU; }
    // The fewer of the applied and a newly written latency: during a change the interface may
    // run with either.
    [[nodiscard]] uint32_t latency_in_effect() const;

private:
    void on_reset() override;
    void latency_written(uint32_t before, uint32_t now);
    void latency_applied();
    void check_clock_limits();

    // A latency change under way.
    struct State {
        std::optional<uint32_t> written;
        VirtualClock::EventId switch_event = 0;
    };

    Board& board_;
    State state_;
};

}  // namespace vboard
