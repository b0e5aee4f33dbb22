// The bound on a run's lines: the first few of each kind said, the rest counted in one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/run/report_bound.hpp"

namespace {

using sim::ReportKind;

TEST(ReportBound, TheRunnersLinesAreKnownByTheirKind)
{
    // The opening of a line decides its kind, whatever words follow: "reset at 0.003 ms: lockup: a
    // fault" is a reset, and a fault loop line that quotes "HardFault at" is still a fault_loop.
    // Lines that open in none of these ways get ReportKind::count.
    const struct {
        const char* line;
        ReportKind kind;
    } cases[] = {
        {"bus fault: write32 at 0x50000000: no peripheral or memory at this address at 0.001 ms; HardFault",
         ReportKind::fault},
        {"bus fault: read of 0x50000000 at 0.100 ms; HardFault, reset", ReportKind::fault},
        {"HardFault at 0.002 ms: undefined instruction", ReportKind::fault},
        {"lockup at 0.003 ms: a fault in the HardFault handler; the debugger holds the core", ReportKind::fault},
        {"reset at 0.003 ms: lockup: a fault in the HardFault handler", ReportKind::reset},
        {"fault loop: 3 rounds from 0.100 ms to 0.102 ms, each as the first: HardFault at 0.100 ms: x",
         ReportKind::fault_loop},
        {"the script ran to its end at 2.000 ms", ReportKind::count},
        {"script line 3: cannot write 'a.png'", ReportKind::count},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::kind_of(c.line), c.kind) << c.line;
    }
}

TEST(ReportBound, EachKindHasItsFewThenOneLineCountsTheRest)
{
    std::vector<std::string> said;
    sim::ReportBound bound([&said](const std::string& l) { said.push_back(l); });
    const unsigned over = 5;
    unsigned rules_admitted = 0;
    // With 20 lines to a kind this makes 25 resets and 25 requests to admit a rule; resets 0 to 19
    // are said, and 5 of each are left over. Rules are counted apart from the lines, so neither
    // uses up the other's few.
    for (unsigned i = 0; i < sim::LINES_OF_A_KIND + over; ++i) {
        bound.say("reset at " + std::to_string(i) + ".000 ms: system reset requested");
        rules_admitted += bound.admit_rule() ? 1U : 0U;
    }
    bound.say("HardFault at 9.000 ms: x");
    bound.say("the script ran to its end at 9.000 ms");
    for (unsigned i = 0; i < sim::LINES_OF_A_KIND; ++i) {
        bound.say("fault loop: 2 rounds");
    }
    bound.say("fault loop: 16 rounds; the run stops", true);  // past its few, and said: it ends the run
    bound.finish();

    EXPECT_EQ(rules_admitted, sim::LINES_OF_A_KIND);
    // 20 resets, the HardFault, the script's end, 20 fault loops, the forced line and the count
    // make 44. The forced line is not among those counted as held back.
    ASSERT_EQ(said.size(), 2U * sim::LINES_OF_A_KIND + 4U);
    EXPECT_EQ(said[sim::LINES_OF_A_KIND - 1], "reset at 19.000 ms: system reset requested");
    EXPECT_EQ(said[sim::LINES_OF_A_KIND], "HardFault at 9.000 ms: x");
    EXPECT_EQ(said[sim::LINES_OF_A_KIND + 1], "the script ran to its end at 9.000 ms");
    EXPECT_EQ(said[said.size() - 2], "fault loop: 16 rounds; the run stops");
    EXPECT_EQ(said.back(), "counted, not printed after the first 20 of each kind: resets 5, rules 5");

    said.clear();
    // Counts are spent once told: a second finish() has nothing to say.
    bound.finish();
    EXPECT_TRUE(said.empty());
}

}  // namespace
