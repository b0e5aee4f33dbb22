// The runner's side of a debugger: it is called at every slice of the emulated core and may keep
// the core halted there. A breakpoint or watchpoint ends a slice early, as a fault does; the
// slice then says how many instructions retired.
#pragma once

#include <cstdint>
#include <functional>

#include "emu/core/core.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

constexpr uint64_t NO_SLICE_LIMIT = UINT64_MAX;

class DebugPort {
public:
    virtual ~DebugPort() = default;
    // Once, before the first slice: the core, its board, and the system reset of the run.
    virtual void attach(Core& core, vboard::Board& board, std::function<void()> reset) = 0;
    // At an instruction boundary, before a pending exception is taken and the next slice runs.
    // While the core is halted this does not return, and virtual time stands still. Returns the
    // most instructions the next slice may run.
    virtual uint64_t before_slice() = 0;
    // After every slice.
    virtual void after_slice(const Slice& slice) = 0;
    // While a point is set or a step runs, every instruction must run: none may be counted
    // instead of run.
    [[nodiscard]] virtual bool watching() const = 0;
    // A client is connected: it may write memory at any moment, at its own pace.
    [[nodiscard]] virtual bool connected() const { return false; }
    // C_DEBUGEN: a BKPT instruction halts the core instead of raising a HardFault.
    [[nodiscard]] virtual bool debugging() const = 0;
    // C_MASKINTS: while the debugger runs the core, no exception is taken.
    [[nodiscard]] virtual bool masks_interrupts() const = 0;
    // After every system reset, with the core at its vector table and before its first
    // instruction: the reset vector catch halts it here.
    virtual void after_reset() = 0;
    // The core locked up: true when the debugger holds it there (S_LOCKUP, halted) until it lets
    // the core go; the system reset that ends a lockup comes then.
    [[nodiscard]] virtual bool hold_in_lockup() = 0;
    // The core is going away (the run has ended): let go of it.
    virtual void detach() = 0;
};

}  // namespace emu
