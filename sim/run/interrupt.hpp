// Ctrl-C during a headless run: the run ends at the next look on the board's clock, says what it
// wrote, and exits with the status a shell gives a process ended by SIGINT. A second Ctrl-C ends
// the process at once, as it would without this.
#pragma once

#include "vboard/bus/board.hpp"
#include "vboard/bus/clock.hpp"

namespace sim {

// How often, in virtual time, a run looks whether Ctrl-C was pressed.
constexpr vboard::Picoseconds INTERRUPT_LOOK = 10 * vboard::PS_PER_MS;

// While one lives, SIGINT is caught instead of ending the process.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    [[nodiscard]] static bool caught();
    // Throws vboard::StopRun after Ctrl-C: for the places where much happens at one virtual time.
    static void stop_if_caught();
    // Starts the looks on `board`'s clock: the first one after Ctrl-C throws vboard::StopRun.
    void watch(vboard::Board& board);
};

}  // namespace sim
