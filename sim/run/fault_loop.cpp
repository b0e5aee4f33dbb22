#include "sim/run/fault_loop.hpp"

#include <string_view>
#include <utility>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/stop_run.hpp"

namespace sim {

namespace {

// The runners' times, as vboard::format_time writes them: digits, a point, three digits, " ms".
// Read by hand: every line of a run passes here, and a fault storm has millions.
constexpr char TIME_POINT = '.';
constexpr std::size_t TIME_DECIMALS = 3;
constexpr std::string_view TIME_UNIT = " ms";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the time whose whole part ends at `whole_end`, or npos when no time is there.
std::size_t time_end(std::string_view line, std::size_t whole_end)
{
    if (whole_end >= line.size() || line[whole_end] != TIME_POINT) {
        return std::string_view::npos;
    }
    std::size_t at = whole_end + 1;
    for (std::size_t i = 0; i < TIME_DECIMALS; ++i, ++at) {
        if (at >= line.size() || !is_digit(line[at])) {
            return std::string_view::npos;
        }
    }
    return line.substr(at, TIME_UNIT.size()) == TIME_UNIT ? at + TIME_UNIT.size() : std::string_view::npos;
}

// The first time in `line` from `from` on, as [first, end); first is npos when there is none.
std::pair<std::size_t, std::size_t> next_time(std::string_view line, std::size_t from)
{
    for (std::size_t at = from; at < line.size();) {
        if (!is_digit(line[at])) {
            ++at;
            continue;
        }
        std::size_t whole_end = at;
        while (whole_end < line.size() && is_digit(line[whole_end])) {
            ++whole_end;
        }
        if (const std::size_t end = time_end(line, whole_end); end != std::string_view::npos) {
            return {at, end};
        }
        at = whole_end;
    }
    return {std::string_view::npos, std::string_view::npos};
}

std::string first_time_in(const std::string& line)
{
    const auto [first, end] = next_time(line, 0);
    return first == std::string_view::npos ? std::string("?") : line.substr(first, end - first);
}

bool is_fault(const std::string& line)
{
    return line.find("HardFault") != std::string::npos || line.find("lockup") != std::string::npos;
}

// A round ends with the reset that starts the firmware again (the native way says the reset on
// the fault's own line).
bool ends_round(const std::string& line)
{
    return line.rfind("reset at ", 0) == 0 || line.find("HardFault, reset") != std::string::npos;
}

}  // namespace

std::string without_times(const std::string& line)
{
    std::string timeless;
    std::size_t from = 0;
    for (;;) {
        const auto [first, end] = next_time(line, from);
        if (first == std::string_view::npos) {
            return timeless.append(line, from);
        }
        timeless.append(line, from, first - from).push_back('T');
        from = end;
    }
}

FaultLoopWatch::FaultLoopWatch(std::function<void(const std::string&)> say) : say_(std::move(say)) {}

void FaultLoopWatch::line(const std::string& text)
{
    if (pattern_.empty() && repeats_round_start(text)) {
        // The same fault again with no reset between (a handler that returns into the fault):
        // the round ran from the fault to here.
        end_round();
        line(text);
        return;
    }
    if (pattern_.empty()) {
        if (round_.size() >= ROUND_LINES_MOST) {
            round_.clear();  // already said; too long to be a loop worth holding
        }
        say_(text);
        round_.push_back(text);
        if (ends_round(text)) {
            end_round();
        }
        return;
    }
    // Watching: the line either goes on repeating the pattern, or ends the watch.
    if (without_times(text) != pattern_[held_.size()]) {
        give_up_watching();
        line(text);
        return;
    }
    held_.push_back(text);
    if (held_.size() < pattern_.size()) {
        return;
    }
    ++rounds_;
    last_time_ = first_time_in(held_.front());
    held_.clear();
    if (rounds_ >= FAULT_LOOP_ROUNDS) {
        looped_ = true;
        summarise();
        pattern_.clear();
        throw vboard::StopRun{};
    }
}

bool FaultLoopWatch::repeats_round_start(const std::string& text) const
{
    return !round_.empty() && is_fault(text) && without_times(round_.front()) == without_times(text);
}

void FaultLoopWatch::end_round()
{
    std::vector<std::string> round;
    round.swap(round_);
    bool faulted = false;
    for (const std::string& l : round) {
        faulted = faulted || is_fault(l);
    }
    if (!faulted) {
        return;
    }
    for (const std::string& l : round) {
        pattern_.push_back(without_times(l));
    }
    first_round_ = round;
    rounds_ = 1;
    first_time_ = first_time_in(round.front());
    last_time_ = first_time_;
}

void FaultLoopWatch::give_up_watching()
{
    if (rounds_ > 1) {
        summarise();
    }
    std::vector<std::string> held;
    held.swap(held_);
    pattern_.clear();
    rounds_ = 0;
    for (const std::string& l : held) {
        line(l);
    }
}

void FaultLoopWatch::finish()
{
    if (!pattern_.empty()) {
        give_up_watching();
    }
    for (const std::string& l : held_) {
        say_(l);
    }
    held_.clear();
}

void FaultLoopWatch::summarise()
{
    std::string what = first_round_.front();
    for (std::size_t i = 1; i < first_round_.size(); ++i) {
        what += "; then " + first_round_[i];
    }
    say_("fault loop: " + std::to_string(rounds_) + " rounds from " + first_time_ + " to " + last_time_ +
         ", each as the first: " + what +
         (looped_ ? "; the same fault again and again with nothing else happening: the run stops" : ""));
}

}  // namespace sim
