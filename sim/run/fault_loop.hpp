// Watches the lines of a run for a fault loop: the same fault, then the same reset, again and
// again with nothing else happening in between (an image that faults before it has set its
// vector table, a HardFault handler that resets), or the same fault again with no reset between
// (a HardFault handler that returns into the fault). The first round is said as it happens; the
// repeats are counted, not printed, and once the loop is plain the run ends with one line that
// says what repeats and how often.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Rounds of the same fault and reset after which the loop is plain and the run ends.
constexpr unsigned FAULT_LOOP_ROUNDS = 16;
// The most lines a round may hold; a longer stretch without a reset is no loop that is watched.
constexpr std::size_t ROUND_LINES_MOST = 64;

class FaultLoopWatch {
public:
    explicit FaultLoopWatch(std::function<void(const std::string&)> say);

    // One line of the run; throws vboard::StopRun when it completes the last round of a plain loop.
    void line(const std::string& text);
    // At the end of the run: says a loop that was still being counted, and what it held back.
    void finish();

    [[nodiscard]] bool looped() const { return looped_; }

private:
    [[nodiscard]] bool repeats_round_start(const std::string& text) const;
    void end_round();
    void give_up_watching();
    void summarise();

    std::function<void(const std::string&)> say_;
    std::vector<std::string> round_;        // the lines of the round being gathered (as said)
    std::vector<std::string> first_round_;  // the round that repeats, as said
    std::vector<std::string> pattern_;      // the same without its times
    std::vector<std::string> held_;         // lines of the next round, held back while they repeat it
    unsigned rounds_ = 0;
    std::string first_time_;
    std::string last_time_;
    bool looped_ = false;
};

// A line without its virtual times ("1.234 ms"), for comparing rounds.
std::string without_times(const std::string& line);

}  // namespace sim
