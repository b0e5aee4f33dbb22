// The fault-loop watch on the lines of a run: repeats held back and counted, anything else said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/bus/stop_run.hpp"
#include "sim/run/fault_loop.hpp"

namespace {

struct Watched {
    std::vector<std::string> said;
    bool stopped = false;
};

Watched watch(const std::vector<std::string>& lines)
{
    Watched w;
    sim::FaultLoopWatch loop([&w](const std::string& l) { w.said.push_back(l); });
    try {
        for (const std::string& l : lines) {
            loop.line(l);
        }
    } catch (const vboard::StopRun&) {
        w.stopped = true;
    }
    loop.finish();
    return w;
}

// One native round: the bus fault resets on the same line.
std::string native_round(unsigned us)
{
    return "bus fault: read of 0x50000000 at 0." + std::to_string(100 + us) + " ms; HardFault, reset";
}

TEST(FaultLoopWatch, RepeatsAreCountedAndAnythingElseEndsTheWatch)
{
    std::vector<std::string> plain_loop;
    for (unsigned i = 0; i < sim::FAULT_LOOP_ROUNDS; ++i) {
        plain_loop.push_back(native_round(i));
    }
    const Watched looped = watch(plain_loop);
    EXPECT_TRUE(looped.stopped);
    ASSERT_EQ(looped.said.size(), 2U);
    EXPECT_EQ(looped.said[0], native_round(0));
    EXPECT_EQ(looped.said[1].rfind("fault loop: 16 rounds from 0.100 ms to 0.115 ms", 0), 0U) << looped.said[1];

    // Three rounds, then the firmware gets past it: the repeats as one line, then what followed.
    const Watched broken = watch({native_round(0), native_round(1), native_round(2), "panel: CS rose mid-word"});
    EXPECT_FALSE(broken.stopped);
    ASSERT_EQ(broken.said.size(), 3U);
    EXPECT_EQ(broken.said[1].rfind("fault loop: 3 rounds", 0), 0U) << broken.said[1];
    EXPECT_EQ(broken.said[1].find("the run stops"), std::string::npos);
    EXPECT_EQ(broken.said[2], "panel: CS rose mid-word");

    // Resets without a fault are no loop (EXIT, pressed again and again); a round cut off by the
    // end of the run is said as it was.
    const Watched resets =
        watch({"reset at 1.000 ms: system reset requested", "reset at 2.000 ms: system reset requested",
               "HardFault at 3.000 ms: x", "reset at 3.000 ms: lockup: y", "HardFault at 4.000 ms: x"});
    EXPECT_FALSE(resets.stopped);
    EXPECT_EQ(resets.said.size(), 5U);
    EXPECT_EQ(resets.said.back(), "HardFault at 4.000 ms: x");
}

// A handler that returns into the fault: the same fault again with no reset between is a round.
TEST(FaultLoopWatch, TheSameFaultAgainWithoutAResetIsALoopToo)
{
    std::vector<std::string> lines;
    for (unsigned i = 0; i <= sim::FAULT_LOOP_ROUNDS; ++i) {
        lines.push_back("bus fault: read32 at 0x50000000 at 0." + std::to_string(100 + i) + " ms; HardFault");
    }
    const Watched w = watch(lines);
    EXPECT_TRUE(w.stopped);
    ASSERT_EQ(w.said.size(), 2U);
    EXPECT_EQ(w.said[1].rfind("fault loop: 16 rounds", 0), 0U) << w.said[1];
}

}  // namespace
