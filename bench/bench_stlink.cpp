// The board owner's load path against the emulated board, in wall time: OpenOCD through
// tools/board.cfg on mandelsim's ST-LINK endpoint, from its start to its `shutdown` after
// `load_and_start` (target: at most 1 s) and after `flash_and_start`, what `make flash` runs
// (target: at most 2 s); and the cost of a debug session with no breakpoint, the
// built-in demo with OpenOCD attached against the same run without the endpoint (target: at most 2x).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/emu/debug/child_process.hpp"

namespace {

using namespace debug_test;
using Clock = std::chrono::steady_clock;

constexpr const char* MANDELSIM = MANDELSIM_PATH;
constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr const char* FLASH_IMAGE = MANDEL_FLASH_IMAGE_PATH;
constexpr const char* LISTENING = "stlink server listening on 127.0.0.1:";
// After the load, a run that outlasts OpenOCD's shutdown (the title, as the load test waits for it):
// a run that ended under OpenOCD would leave it waiting out its own timeout.
constexpr const char* TITLE_RUN = "wait 400\n";
// Virtual time runs on while OpenOCD programs (erases, flash words, the driver's loader waiting
// for each buffer), about 0.4 s of it: a run that outlasts that by far; idle, it costs little.
constexpr const char* PROGRAMMING_RUN = "wait 60000\n";
constexpr int ITERATIONS = 5;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

fs::path bench_folder()
{
    const fs::path folder = fs::temp_directory_path() / ("mandelsim-bench-stlink-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// OpenOCD through the board file and the backend line; its own servers closed, as nobody comes,
// unless the board file's own step closes them (`servers_closed` false).
std::vector<std::string> openocd_args(uint16_t port, const std::vector<std::string>& commands,
                                      bool servers_closed = true)
{
    std::vector<std::string> args{OPENOCD, "-f", BOARD_CONFIG, "-c", "hla_stlink_backend tcp " + std::to_string(port)};
    if (servers_closed) {
        for (const char* server : {"gdb_port", "telnet_port", "tcl_port"}) {
            args.insert(args.end(), {"-c", std::string(server) + " disabled"});
        }
    }
    for (const std::string& c : commands) {
        args.insert(args.end(), {"-c", c});
    }
    return args;
}

// The probed run of a board erased as from the factory, whose flash is `board`: erased afresh for
// each round, as `make flash` meets a new board each time.
std::vector<std::string> factory_board_args(const fs::path& folder, const fs::path& script, const fs::path& board)
{
    fs::remove(board);
    return {MANDELSIM, "run", "--headless", "--script", script.string(), "--out", (folder / "out").string(),
            "--stlink", "0", "--flash", board.string()};
}

void BM_LoadAndStart(benchmark::State& state)
{
    const fs::path folder = bench_folder();
    const fs::path script = folder / "title.script";
    std::ofstream(script) << TITLE_RUN;
    const fs::path board = folder / "board.flash";
    for (auto _ : state) {
        DebuggedRun run(factory_board_args(folder, script, board), LISTENING);
        const Clock::time_point t0 = Clock::now();
        const Child openocd = spawn(openocd_args(run.port(), {"load_and_start " + std::string(IMAGE)}));
        const std::string said = read_all(openocd.out);
        const int status = exit_status(openocd.pid);
        state.SetIterationTime(seconds_since(t0));
        if (status != 0 || run.finish() != 0) {
            state.SkipWithError(("the load failed:\n" + said + run.said()).c_str());
            break;
        }
    }
    fs::remove_all(folder);
}

// `make flash`'s OpenOCD run: the device and protection checks, erase, programming and verify
// with the driver's loader and CRC routine on the core, the reset.
void BM_FlashAndStart(benchmark::State& state)
{
    const fs::path folder = bench_folder();
    const fs::path script = folder / "programming.script";
    std::ofstream(script) << PROGRAMMING_RUN;
    const fs::path board = folder / "board.flash";
    for (auto _ : state) {
        DebuggedRun run(factory_board_args(folder, script, board), LISTENING);
        const Clock::time_point t0 = Clock::now();
        const Child openocd = spawn(openocd_args(run.port(), {"flash_and_start " + std::string(FLASH_IMAGE)}, false));
        const std::string said = read_all(openocd.out);
        const int status = exit_status(openocd.pid);
        state.SetIterationTime(seconds_since(t0));
        // Only OpenOCD's part is timed; the board then boots into the title, for nobody.
        ::kill(run.pid(), SIGTERM);
        run.finish();
        if (status != 0) {
            state.SkipWithError(("programming failed:\n" + said + run.said()).c_str());
            break;
        }
    }
    fs::remove_all(folder);
}

// The built-in demo without the endpoint, then with OpenOCD attached (no reset, no breakpoint)
// from the moment the core waits: each from mandelsim's start to its end.
void BM_DebugSessionCost(benchmark::State& state)
{
    const fs::path folder = bench_folder();
    double plain_s = 0.0;
    double attached_s = 0.0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        const Child plain =
            spawn({MANDELSIM, "run", "--headless", "--image", IMAGE, "--out", (folder / "plain").string()});
        read_all(plain.out);
        const int plain_status = exit_status(plain.pid);
        plain_s += seconds_since(t0);

        t0 = Clock::now();
        DebuggedRun run({MANDELSIM, "run", "--headless", "--image", IMAGE, "--out", (folder / "attached").string(),
                         "--stlink", "0"},
                        LISTENING);
        const Child openocd = spawn(openocd_args(run.port(), {"init", "resume"}));
        const int run_status = run.finish();
        const double attached = seconds_since(t0);
        attached_s += attached;
        // The run has ended under it: OpenOCD would go on polling a probe that is gone.
        ::kill(openocd.pid, SIGTERM);
        read_all(openocd.out);
        exit_status(openocd.pid);
        state.SetIterationTime(attached);
        if (plain_status != 0 || run_status != 0) {
            state.SkipWithError(("a run failed:\n" + run.said()).c_str());
            break;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plain_s / n;
    state.counters["attached_s"] = attached_s / n;
    state.counters["cost_x"] = plain_s > 0.0 ? attached_s / plain_s : 0.0;
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_LoadAndStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);
BENCHMARK(BM_FlashAndStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);
BENCHMARK(BM_DebugSessionCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);
