// The emulated core as a debug target: registers through the emulator, RAM directly, the
// peripherals and the core's system area through the board, and breakpoints and watchpoints as
// emulator hooks. The hooks exist only while a point is set: a run without one pays nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emu/core/core.hpp"
#include "emu/debug/debug_target.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

// More than the chip's comparators, few enough that a client cannot slow every instruction down
// without bound.
constexpr std::size_t MAX_POINTS = 64;

struct Hit {
    PointKind kind;
    uint32_t address;  // the breakpoint's address, or the data address a watchpoint saw
};

class CoreTarget : public DebugTarget {
public:
    CoreTarget(Core& core, vboard::Board& board, std::function<void()> reset);
    ~CoreTarget() override;
    CoreTarget(const CoreTarget&) = delete;
    CoreTarget& operator=(const CoreTarget&) = delete;

    [[nodiscard]] uint64_t read_register(unsigned index) const override;
    void write_register(unsigned index, uint64_t value) override;
    bool read_memory(uint32_t address, std::span<uint8_t> bytes) override;
    bool write_memory(uint32_t address, std::span<const uint8_t> bytes) override;
    bool insert_point(PointKind kind, uint32_t address, uint32_t length) override;
    bool remove_point(PointKind kind, uint32_t address, uint32_t length) override;
    void reset() override { reset_(); }
    [[nodiscard]] vboard::Picoseconds now() const override { return board_.now(); }
    // The board the core is wired to: the debug registers that the core reaches too live there.
    [[nodiscard]] vboard::Board& board() { return board_; }

    [[nodiscard]] bool any_points() const { return !breaks_.empty() || !watches_.empty(); }

    // After a slice: the point that stopped it (a watched access in the slice's last
    // instruction stops at the slice's end). The slice itself says how many instructions retired.
    [[nodiscard]] std::optional<Hit> take_hit();

    // From the emulator's hooks.
    void breakpoint_reached(uint32_t address);
    void instruction_begins();
    void accessed(bool write, uint32_t address, unsigned size);

private:
    struct Point {
        PointKind kind;
        uint32_t address;
        uint32_t length;
        std::size_t hook = 0;  // the emulator's handle
        bool operator==(const Point& other) const
        {
            return kind == other.kind && address == other.address && length == other.length;
        }
    };
    std::size_t add_break_hook(const Point& b);
    std::size_t add_watch_hook(const Point& w);
    void remove_hooks();
    void forget_translation_of(const Point& b);
    void forget_translations();
    void stop(Hit hit);

    Core& core_;
    vboard::Board& board_;
    std::function<void()> reset_;
    std::vector<Point> breaks_;
    std::vector<Point> watches_;
    std::size_t step_hook_ = 0;  // every instruction, while a watchpoint is set
    std::optional<Hit> pending_watch_;
    std::optional<Hit> hit_;
};

}  // namespace emu
