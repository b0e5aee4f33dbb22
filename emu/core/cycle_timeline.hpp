// Retired instructions to virtual time, at the system clock: every instruction is one cycle.
#pragma once

#include <cstdint>

#include "emu/core/core.hpp"
#include "vboard/bus/clock.hpp"

namespace emu {

// Retired instructions to virtual time, at the system clock; re-anchored whenever it changes.
class CycleTimeline {
public:
    void anchor(vboard::Picoseconds at, uint64_t cycles, uint64_t hz)
    {
        if (hz == 0) {
            throw EmulatorError("emulator: the system clock is off; the core cannot run");
        }
        at_ = at;
        cycles_ = cycles;
        hz_ = hz;
    }
    [[nodiscard]] uint64_t hz() const { return hz_; }
    [[nodiscard]] vboard::Picoseconds time_at(uint64_t cycles) const
    {
        return at_ + vboard::cycles_to_ps(cycles - cycles_, hz_);
    }
    // The fewest cycles after `cycles` at whose end the time is `when` or later (at least one).
    [[nodiscard]] uint64_t cycles_until(vboard::Picoseconds when, uint64_t cycles) const
    {
        if (when <= at_) {
            return 1;
        }
        const unsigned __int128 product = static_cast<unsigned __int128>(when - at_) * hz_;
        const auto needed = static_cast<uint64_t>((product + vboard::PS_PER_S - 1U) / vboard::PS_PER_S);
        const uint64_t done = cycles - cycles_;
        return needed > done ? needed - done : 1U;
    }

private:
    vboard::Picoseconds at_ = 0;
    uint64_t cycles_ = 0;
    uint64_t hz_ = 0;
};

}  // namespace emu
