/*
 * Turns the raw counts of a stretch into rates, and lateness into a draw-or-skip answer, keeping
 * no state between calls.
 */
#include "sim/window/window_figures.hpp"

#include <algorithm>

namespace sim {

namespace {

constexpr double NS_PER_S = 1e9;
// What pacing promises: virtual time at most as fast as wall time.
constexpr double PACED_SPEED_MOST = 1.0;

}  // namespace

WindowFigures measured_figures(unsigned presented, vboard::Picoseconds virtual_spent, int64_t wall_ns, bool paced)
{
    // An empty or negative stretch reports zeros instead of dividing by zero.
    if (wall_ns <= 0) {
        return {};
    }
    const auto wall = static_cast<double>(wall_ns);
    const double speed = static_cast<double>(virtual_spent) / (wall * static_cast<double>(vboard::PS_PER_NS));
    // Paced, 105 ms of virtual time in 100 ms reads 1.0, not 1.05.
    return {static_cast<double>(presented) * NS_PER_S / wall, paced ? std::min(speed, PACED_SPEED_MOST) : speed};
}

bool worth_presenting(int64_t late_ns, vboard::Picoseconds period)
{
    // The signed cast lets an early refresh, with negative lateness, count as drawable.
    return late_ns <= static_cast<int64_t>(period / vboard::PS_PER_NS);
}

}  // namespace sim
