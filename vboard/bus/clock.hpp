// Virtual time: picoseconds since power-on, and events that models schedule on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vboard {

using Picoseconds = uint64_t;

constexpr Picoseconds PS_PER_NS = 1'000;
constexpr Picoseconds PS_PER_US = 1'000'000;
constexpr Picoseconds PS_PER_MS = 1'000'000'000;
constexpr Picoseconds PS_PER_S = 1'000'000'000'000;

// The duration of `cycles` periods of a clock of `hz`, rounded down to whole picoseconds.
Picoseconds cycles_to_ps(uint64_t cycles, uint64_t hz);
// The number of whole periods of a clock of `hz` within `ps`.
uint64_t ps_to_cycles(Picoseconds ps, uint64_t hz);

// "12.345 ms": virtual time for the run's lines.
std::string format_time(Picoseconds time);

class VirtualClock {
public:
    using EventId = uint64_t;

    [[nodiscard]] Picoseconds now() const { return now_; }

    // Lets time pass up to `when`, running every event that falls due on the way, in time order
    // (events due at the same time in the order they were scheduled).
    void advance_to(Picoseconds when);
    void advance(Picoseconds duration) { advance_to(now_ + duration); }

    // An event of the board itself (a model's).
    EventId schedule_at(Picoseconds when, std::function<void()> action);
    // An event of what drives the run from outside the board (a script, a window, Ctrl-C): it
    // changes the board only through what is off the chip (the buttons), or ends the run.
    EventId schedule_outside_at(Picoseconds when, std::function<void()> action);
    void cancel(EventId id);
    [[nodiscard]] bool has_events() const { return !events_.empty(); }
    // Whether an event of the board itself is pending: one that may change what a register reads.
    [[nodiscard]] bool has_board_events() const { return board_events_ != 0; }
    [[nodiscard]] Picoseconds next_event_time() const;

    // Back to time zero with nothing scheduled (power-on).
    void power_on();

private:
    struct Key {
        Picoseconds when;
        EventId id;
        bool operator<(const Key& other) const { return when != other.when ? when < other.when : id < other.id; }
    };
    struct Event {
        std::function<void()> action;
        bool outside = false;
    };
    EventId add(Picoseconds when, std::function<void()> action, bool outside);
    void erase(std::map<Key, Event>::iterator it);
    Picoseconds now_ = 0;
    EventId next_id_ = 1;
    std::map<Key, Event> events_;
    std::size_t board_events_ = 0;
};

}  // namespace vboard
