// The access trace: every register access and core operation, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/bus/clock.hpp"

namespace vboard {

enum class AccessKind : uint8_t {
    read,
    write,
    barrier_dsb,
    barrier_isb,
    interrupts_on,   // PRIMASK cleared
    interrupts_off,  // PRIMASK set
    fpscr_write,
};

struct Access {
    AccessKind kind;
    uint8_t width;  // bytes: 1, 2 or 4; 0 for core operations
    uint32_t address;
    uint32_t value;
    Picoseconds time;

    bool operator==(const Access& other) const
    {
        return kind == other.kind && width == other.width && address == other.address && value == other.value;
    }
};

std::string describe(const Access& access);

class Trace {
public:
    void record(const Access& access)
    {
        if (enabled_) {
            accesses_.push_back(access);
        }
    }
    void clear() { accesses_.clear(); }
    void set_enabled(bool on) { enabled_ = on; }
    [[nodiscard]] bool enabled() const { return enabled_; }
    [[nodiscard]] const std::vector<Access>& accesses() const { return accesses_; }

    // The writes alone, or the accesses within [low, high] alone, in order.
    [[nodiscard]] std::vector<Access> writes() const;
    [[nodiscard]] std::vector<Access> within(uint32_t low, uint32_t high) const;

private:
    bool enabled_ = false;
    std::vector<Access> accesses_;
};

}  // namespace vboard
