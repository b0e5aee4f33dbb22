// The memory an emulated run holds: the translator reserves a gigabyte for translated code, and
// a run must touch only the little of it that the image's code needs.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/emu/debug/child_process.hpp"

namespace {

// Well above a run's own size (about 23 MB, more under the sanitizers) and far below the gigabyte.
constexpr long PEAK_BOUND_KB = 200L * 1024L;

class EmulatedMemory : public debug_test::RunFolder {};

TEST_F(EmulatedMemory, AHeadlessRunPeaksFarBelowTheTranslatorsReservation)
{
    make_folder("mandelsim-memory-");
    // Past start-up's CPACR write, which takes the floating-point watch off, and into the title.
    const debug_test::Child child = debug_test::spawn(run_args(script("s.txt", "wait 50\n"), folder / "out"));
    ASSERT_GT(child.pid, 0);
    const std::string said = debug_test::read_all(child.out);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child.pid, &status, 0, &usage), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_LT(usage.ru_maxrss, PEAK_BOUND_KB) << "peak resident set " << usage.ru_maxrss << " kB";
}

}  // namespace
