// The script driver on a board without firmware: how it goes from command to command.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "sim/run/interrupt.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"

namespace {

constexpr unsigned MANY = 10'000;
constexpr std::ptrdiff_t SHALLOW = 16 * 1024;  // bytes of stack: no nesting per command

sim::Command idle(uint64_t ms) { return sim::Command{sim::Op::idle, 0, ms, {}, {}, {}}; }
sim::Command probe(std::function<void()> look) { return sim::Command{sim::Op::probe, 0, 0, {}, {}, std::move(look)}; }

// Runs the board's clock until the driver ends the run.
bool run_to_the_end(vboard::Board& board)
{
    try {
        // The bound, 100000 ms of virtual time, turns a driver that never stops the run into a
        // failed test instead of a hang.
        for (unsigned ms = 0; ms < 10 * MANY; ++ms) {
            board.clock().advance(vboard::PS_PER_MS);
        }
    } catch (const vboard::StopRun&) {
        return true;
    }
    return false;
}

std::uintptr_t stack_here()
{
    // volatile keeps the variable in memory, so its address marks the current stack depth. It is
    // returned as an integer because two such addresses are subtracted later.
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
}

TEST(ScriptDriver, ManyCommandsThatEndAtOnceNestNoCallsInOneAnother)
{
    vboard::Board board;
    sim::Script script;
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
    script.commands.push_back(probe([&] { first = stack_here(); }));
    for (unsigned i = 0; i < MANY; ++i) {
        script.commands.push_back(idle(0));
        // After the last idle(1), at i = 9000, 999 idle(0) commands run before the final probe.
        // Had each nested in the one before, every call would need to fit in about 16 bytes of
        // stack to stay under SHALLOW.
        if (i % 1000 == 0) {
            script.commands.push_back(idle(1));  // waited out on the clock: a fresh start each time
        }
    }
    script.commands.push_back(probe([&] { last = stack_here(); }));
    sim::ScriptDriver driver(board, script, [](const std::string&) {});
    driver.start();
    EXPECT_TRUE(run_to_the_end(board));
    EXPECT_TRUE(driver.finished());
    const auto depth = static_cast<std::ptrdiff_t>(first) - static_cast<std::ptrdiff_t>(last);
    EXPECT_LT(std::abs(depth), SHALLOW);
}

TEST(ScriptDriver, CtrlCIsAnsweredBetweenCommandsThatFallAtOneTime)
{
    vboard::Board board;
    // Has to exist before the first probe raises SIGINT, whose default action would end the test
    // process.
    const sim::InterruptCatcher catcher;
    sim::Script script;
    unsigned after = 0;
    script.commands.push_back(probe([] { std::raise(SIGINT); }));
    for (unsigned i = 0; i < MANY; ++i) {
        script.commands.push_back(probe([&after] { ++after; }));
    }
    sim::ScriptDriver driver(board, script, [](const std::string&) {});
    // Asked before each command: the signal raised in the first probe is seen before the second,
    // so none of the 10000 counting probes runs and the driver is left unfinished.
    driver.before_each_command(&sim::InterruptCatcher::stop_if_caught);
    driver.start();
    EXPECT_TRUE(run_to_the_end(board));
    EXPECT_FALSE(driver.finished());
    EXPECT_EQ(after, 0U);
}

}  // namespace
