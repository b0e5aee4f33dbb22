// Which exception the core takes at an instruction boundary, as the Cortex-M7 decides it: of the
// pending and enabled exceptions, the one of highest priority (lowest value, then lowest number)
// is taken when its group priority is above the core's execution priority, which the handlers
// being run, PRIMASK and BASEPRI set. Both ways of running the firmware ask it, so any exception
// number is taken the same way; SysTick is one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vboard {

class Board;
class Nvic;
class Scb;

// Reset, NMI and HardFault have fixed priorities above every configurable one.
constexpr int PRIORITY_RESET = -3;
constexpr int PRIORITY_NMI = -2;
constexpr int PRIORITY_HARDFAULT = -1;

// The core's masks as its special registers hold them.
struct CoreMasks {
    bool primask = false;
    uint32_t basepri = 0;  // 0: no masking by priority
};

class ExceptionArbiter {
public:
    explicit ExceptionArbiter(Board& board);

    // The exception the core takes now, given its masks; none while nothing pending preempts.
    [[nodiscard]] std::optional<unsigned> next(CoreMasks masks) const;
    // The core takes `number`: it is pending no more and becomes the innermost active one.
    void take(unsigned number);
    // The core enters `number` by itself (a fault): it becomes the innermost active one.
    void enter(unsigned number) { active_.push_back(number); }
    // The innermost handler has returned.
    void leave();
    [[nodiscard]] const std::vector<unsigned>& active() const { return active_; }
    [[nodiscard]] bool handling(unsigned number) const;
    // No exception active, as after reset.
    void reset() { active_.clear(); }

    // The exception's priority: fixed (negative) for reset, NMI and HardFault, else its byte.
    [[nodiscard]] int priority(unsigned number) const;

private:
    [[nodiscard]] bool enabled(unsigned number) const;
    [[nodiscard]] int group(int priority) const;
    [[nodiscard]] int execution_priority(CoreMasks masks) const;

    Board& board_;
    const Scb& scb_;
    const Nvic& nvic_;
    std::vector<unsigned> active_;  // innermost last
};

}  // namespace vboard
