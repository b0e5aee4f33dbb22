// The lines of a run under a storm (a HardFault handler that steps past its fault and returns,
// to fault again at the next address; a firmware that resets again and again, breaking a rule
// each time): the first few lines of each kind are said as they come, the rest are counted, and
// one closing line gives the counts. Lines of no kind (the script's, the run's end) are always
// said, and so is the fault loop that ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Lines of one kind said before the rest of that kind are only counted.
constexpr unsigned LINES_OF_A_KIND = 20;

enum class ReportKind : unsigned { fault, reset, rule, fault_loop, count };

class ReportBound {
public:
    using Say = std::function<void(const std::string&)>;
    explicit ReportBound(Say say);

    // A line of the board's report channel (a rule broken, a panel violation): whether it goes on
    // to be said, or is only counted.
    bool admit_rule();
    // A line of the run on its way out: said, or counted when its kind has had its few. A line
    // that ends the run is always said.
    void say(const std::string& line, bool ends_run = false);
    // At the end of the run: one line with the counts held back, when any was.
    void finish();

private:
    bool admit(ReportKind kind);

    Say say_;
    std::array<uint64_t, static_cast<unsigned>(ReportKind::count)> said_{};
    std::array<uint64_t, static_cast<unsigned>(ReportKind::count)> held_{};
};

// The kind of a line the runners write (a fault, a reset, a fault loop's count); ReportKind::count
// for a line of no kind.
ReportKind kind_of(const std::string& line);

}  // namespace sim
