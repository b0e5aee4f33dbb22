/*
 * Keeps virtual time and runs the events due on it, from a map ordered by time and then by id, and
 * converts between clock cycles and picoseconds.
 */
#include "vboard/bus/clock.hpp"

#include <cstdio>

namespace vboard {

std::string format_time(Picoseconds time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(time) / static_cast<double>(PS_PER_MS));
    return text;
}

Picoseconds cycles_to_ps(uint64_t cycles, uint64_t hz)
{
    if (hz == 0) {
        return 0;
    }
    // The product needs 128 bits: in 64 it would overflow beyond some 18 million cycles. One cycle
    // at 64 MHz gives 15,625 ps.
    return static_cast<Picoseconds>((static_cast<unsigned __int128>(cycles) * PS_PER_S) / hz);
}

uint64_t ps_to_cycles(Picoseconds ps, uint64_t hz)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ps) * hz) / PS_PER_S);
}

void VirtualClock::advance_to(Picoseconds when)
{
    // The first event is looked up afresh each round, so one that an action schedules within the
    // span runs too.
    while (!events_.empty() && events_.begin()->first.when <= when) {
        auto first = events_.begin();
        now_ = first->first.when;
        auto action = std::move(first->second.action);
        // Removed before it runs, so the action may schedule or cancel freely and the count of
        // board events is already right.
        erase(first);
        action();
    }
    if (when > now_) {
        now_ = when;
    }
}

VirtualClock::EventId VirtualClock::schedule_at(Picoseconds when, std::function<void()> action)
{
    return add(when, std::move(action), false);
}

VirtualClock::EventId VirtualClock::schedule_outside_at(Picoseconds when, std::function<void()> action)
{
    return add(when, std::move(action), true);
}

VirtualClock::EventId VirtualClock::add(Picoseconds when, std::function<void()> action, bool outside)
{
    const EventId id = next_id_++;
    // A time already past becomes now; growing ids keep events of equal time in order.
    events_.emplace(Key{when < now_ ? now_ : when, id}, Event{std::move(action), outside});
    board_events_ += outside ? 0U : 1U;
    return id;
}

void VirtualClock::erase(std::map<Key, Event>::iterator it)
{
    board_events_ -= it->second.outside ? 0U : 1U;
    events_.erase(it);
}

void VirtualClock::cancel(EventId id)
{
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.id == id) {
            erase(it);
            return;
        }
    }
}

Picoseconds VirtualClock::next_event_time() const { return events_.empty() ? now_ : events_.begin()->first.when; }

void VirtualClock::power_on()
{
    // Ids go on counting, so an id from before can't cancel a new event.
    now_ = 0;
    events_.clear();
    board_events_ = 0;
}

}  // namespace vboard
