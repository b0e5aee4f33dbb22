// What a debugger sees of a halted core: its registers in the order of the target description,
// memory by address, breakpoints and watchpoints, reset, and the board's virtual time.
#pragma once

#include <cstdint>
#include <span>

#include "vboard/bus/clock.hpp"

namespace emu {

enum class PointKind : uint8_t { software_break, hardware_break, write_watch, read_watch, access_watch };

[[nodiscard]] constexpr bool is_watch(PointKind kind) { return kind >= PointKind::write_watch; }

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // `index` below REGISTER_COUNT (the target description's numbering).
    [[nodiscard]] virtual uint64_t read_register(unsigned index) const = 0;
    virtual void write_register(unsigned index, uint64_t value) = 0;
    // False when any byte of the range cannot be reached (nothing is written then).
    virtual bool read_memory(uint32_t address, std::span<uint8_t> bytes) = 0;
    virtual bool write_memory(uint32_t address, std::span<const uint8_t> bytes) = 0;
    // False when the point cannot be set there (a watchpoint outside RAM).
    virtual bool insert_point(PointKind kind, uint32_t address, uint32_t length) = 0;
    virtual bool remove_point(PointKind kind, uint32_t address, uint32_t length) = 0;
    // A system reset: the board's models back to their reset state, the core at the vector table.
    virtual void reset() = 0;
    [[nodiscard]] virtual vboard::Picoseconds now() const = 0;
};

}  // namespace emu
