#include "vboard/cortex_m7/exception_arbiter.hpp"

#include <algorithm>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/nvic.hpp"
#include "vboard/cortex_m7/scb.hpp"

namespace vboard {

namespace {

constexpr unsigned EXCEPTION_RESET = 1;
constexpr unsigned EXCEPTION_NMI = 2;
constexpr unsigned EXCEPTION_HARDFAULT = 3;
// Below every priority a byte can give: the execution priority of thread mode, unmasked.
constexpr int NO_PRIORITY = 256;
constexpr uint32_t PRIORITY_BITS = 0xF0;  // the four implemented bits of a priority byte
constexpr unsigned PRIORITY_WIDTH = 8;

}  // namespace

ExceptionArbiter::ExceptionArbiter(Board& board) : board_(board), scb_(board.get<Scb>()), nvic_(board.get<Nvic>()) {}

int ExceptionArbiter::priority(unsigned number) const
{
    switch (number) {
    case EXCEPTION_RESET:
        return PRIORITY_RESET;
    case EXCEPTION_NMI:
        return PRIORITY_NMI;
    case EXCEPTION_HARDFAULT:
        return PRIORITY_HARDFAULT;
    default:
        break;
    }
    const uint32_t byte =
        number < EXCEPTION_IRQ0 ? scb_.handler_priority(number) : nvic_.priority(number - EXCEPTION_IRQ0);
    return static_cast<int>(byte & PRIORITY_BITS);
}

// The system exceptions are always enabled (SysTick's TICKINT decides whether it pends at all);
// an interrupt line by its NVIC enable bit.
bool ExceptionArbiter::enabled(unsigned number) const
{
    return number < EXCEPTION_IRQ0 || nvic_.enabled(number - EXCEPTION_IRQ0);
}

// Only the group priority preempts: AIRCR.PRIGROUP n leaves bits 7:n+1 of a priority to it, the
// rest is the subpriority that orders exceptions of one group.
int ExceptionArbiter::group(int value) const
{
    if (value < 0) {
        return value;
    }
    const unsigned sub_bits = scb_.prigroup() + 1U;
    return sub_bits >= PRIORITY_WIDTH ? 0 : static_cast<int>((static_cast<unsigned>(value) >> sub_bits) << sub_bits);
}

int ExceptionArbiter::execution_priority(CoreMasks masks) const
{
    int running = NO_PRIORITY;
    for (const unsigned number : active_) {
        running = std::min(running, group(priority(number)));
    }
    if (const uint32_t basepri = masks.basepri & PRIORITY_BITS; basepri != 0) {
        running = std::min(running, group(static_cast<int>(basepri)));
    }
    if (masks.primask) {
        running = std::min(running, 0);
    }
    return running;
}

std::optional<unsigned> ExceptionArbiter::next(CoreMasks masks) const
{
    const auto& pending = board_.pending_exceptions();
    if (pending.none()) {
        return std::nullopt;
    }
    std::optional<unsigned> best;
    int best_priority = NO_PRIORITY;
    for (unsigned number = EXCEPTION_RESET; number < EXCEPTION_NUMBER_LIMIT; ++number) {
        if (!pending.test(number) || !enabled(number)) {
            continue;
        }
        // Of equal priorities the lower number wins: only a strictly higher one replaces it.
        if (const int p = priority(number); p < best_priority) {
            best = number;
            best_priority = p;
        }
    }
    if (!best || group(best_priority) >= execution_priority(masks)) {
        return std::nullopt;
    }
    return best;
}

void ExceptionArbiter::take(unsigned number)
{
    board_.clear_exception(number);
    active_.push_back(number);
}

void ExceptionArbiter::leave()
{
    // A run unwound through a handler after a reset has nothing left to leave.
    if (!active_.empty()) {
        active_.pop_back();
    }
}

bool ExceptionArbiter::handling(unsigned number) const
{
    return std::find(active_.begin(), active_.end(), number) != active_.end();
}

}  // namespace vboard
