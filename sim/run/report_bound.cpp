/*
 * Each line is sorted by how it begins, and a counter for its kind decides whether it goes out
 * through the callback or only adds to a tally. Board reports ask admit_rule and are printed by
 * their caller, while the runners' lines pass through say. Both paths use the same two arrays, and
 * finish turns the second into one summary.
 */
#include "sim/run/report_bound.hpp"

#include <utility>

namespace sim {

namespace {

// As the runners and the fault-loop watch write them.
constexpr const char* RESET_START = "reset at ";
constexpr const char* FAULT_LOOP_START = "fault loop: ";
constexpr const char* LOCKUP_START = "lockup at ";
constexpr const char* HARD_FAULT = "HardFault";

// Indexed by ReportKind, so the order must match: a kind without a name here would leave a null
// pointer for finish to read.
constexpr std::array<const char*, static_cast<unsigned>(ReportKind::count)> KIND_NAMES = {"faults", "resets", "rules",
                                                                                          "fault loops"};

bool starts_with(const std::string& line, const char* start) { return line.rfind(start, 0) == 0; }

}  // namespace

ReportKind kind_of(const std::string& line)
{
    if (starts_with(line, RESET_START)) {
        return ReportKind::reset;  // a reset after a lockup names the lockup too
    }
    if (starts_with(line, FAULT_LOOP_START)) {
        return ReportKind::fault_loop;
    }
    // HardFault is searched for anywhere in the line, so the two prefixes above must be tested
    // first.
    if (starts_with(line, LOCKUP_START) || line.find(HARD_FAULT) != std::string::npos) {
        return ReportKind::fault;
    }
    return ReportKind::count;
}

ReportBound::ReportBound(Say say) : say_(std::move(say)) {}

bool ReportBound::admit(ReportKind kind)
{
    const auto k = static_cast<unsigned>(kind);
    if (said_[k] < LINES_OF_A_KIND) {
        ++said_[k];
        return true;
    }
    ++held_[k];
    return false;
}

bool ReportBound::admit_rule() { return admit(ReportKind::rule); }

void ReportBound::say(const std::string& line, bool ends_run)
{
    const ReportKind kind = kind_of(line);
    // admit comes last because it spends the kind's quota, and because count would index one past
    // the arrays.
    if (ends_run || kind == ReportKind::count || admit(kind)) {
        say_(line);
    }
}

void ReportBound::finish()
{
    std::string counts;
    // After 25 resets and 3 faults only "resets 5" is listed.
    for (unsigned k = 0; k < held_.size(); ++k) {
        if (held_[k] != 0) {
            counts += (counts.empty() ? "" : ", ") + std::string(KIND_NAMES[k]) + " " + std::to_string(held_[k]);
        }
    }
    if (!counts.empty()) {
        say_("counted, not printed after the first " + std::to_string(LINES_OF_A_KIND) + " of each kind: " + counts);
    }
    held_ = {};
}

}  // namespace sim
