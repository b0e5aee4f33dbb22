// What --profile costs: wall time of the built-in demo on the emulated core, without a profile
// (argument 0) and with one collected and written out in callgrind's format (argument 1). The
// run is the same both ways; the profiled one should take at most twice as long. And calls that
// never return cost the profile no more per instruction in a run four times as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

#include "emu/image/code_map.hpp"
#include "emu/image/image.hpp"
#include "emu/profile/callgrind.hpp"
#include "emu/profile/profiler.hpp"
#include "emu/runner.hpp"
#include "sim/cli/run_command.hpp"
#include "bench/demo_script.hpp"
#include "sim/script/script.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"

namespace {

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;

using Clock = std::chrono::steady_clock;

void emulated_demo_profiled(benchmark::State& state)
{
    const bool profiled = state.range(0) != 0;
    const emu::Image image = emu::read_image(IMAGE);
    const sim::Script demo = bench::demo_without_pictures();
    for (auto _ : state) {
        vboard::Board board;
        sim::ScriptDriver driver(board, demo, [](const std::string&) {});
        driver.start();
        const auto t0 = Clock::now();
        std::optional<emu::CodeMap> code;
        std::optional<emu::Profiler> profiler;
        emu::RunOptions options;
        if (profiled) {
            code = emu::read_code_map(IMAGE);
            profiler.emplace(board, *code);
            options.profiler = &*profiler;
        }
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options);
        std::size_t bytes = 0;
        if (profiler) {
            bytes = emu::callgrind_text(profiler->finish(), *code, IMAGE).size();
        }
        state.counters["wall_ms"] = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
        state.counters["instructions"] = static_cast<double>(s.instructions);
        state.counters["profile_bytes"] = static_cast<double>(bytes);
    }
}

// Two functions: `first` calls `second` (bl), which goes back to `first` by a branch (b.w) or by
// a call of its own (bl): either way no call ever returns.
//   0x10 first:  bl second; b.w first
//   0x18 second: b.w first | bl first
constexpr uint32_t FIRST_AT = 0x24000010, SECOND_AT = 0x24000018, CODE_END = 0x2400001C;
constexpr std::size_t SECOND_KIND_BYTE = 27;
constexpr uint8_t BRANCH_BACK = 0xBF, CALL_BACK = 0xFF;
const std::vector<uint8_t> CALLS_THAT_NEVER_RETURN = {0x00, 0x10, 0x00, 0x24, 0x11, 0x00, 0x00, 0x24,       0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0,       0x02, 0xF8,
                                                      0xFF, 0xF7, 0xFC, 0xBF, 0xFF, 0xF7, 0xFA, BRANCH_BACK};

// Argument 0: 0 the branch back, 1 the call back; argument 1: the run's virtual milliseconds.
void profiled_calls_that_never_return(benchmark::State& state)
{
    emu::Image image{"calls", {{0x24000000, CALLS_THAT_NEVER_RETURN}}};
    image.segments[0].bytes[SECOND_KIND_BYTE] = state.range(0) == 0 ? BRANCH_BACK : CALL_BACK;
    emu::CodeMap code;
    code.functions = {{"first", FIRST_AT, SECOND_AT - FIRST_AT}, {"second", SECOND_AT, CODE_END - SECOND_AT}};
    code.files = {emu::UNKNOWN_CODE};
    for (auto _ : state) {
        vboard::Board board;
        board.clock().schedule_at(state.range(1) * vboard::PS_PER_MS, [] { throw vboard::StopRun{}; });
        emu::Profiler profiler(board, code);
        emu::RunOptions options;
        options.skip_idle = false;  // every pass run, none counted
        options.profiler = &profiler;
        const auto t0 = Clock::now();
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options);
        const std::size_t bytes = emu::callgrind_text(profiler.finish(), code, image.path).size();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["wall_ms"] = seconds * 1e3;
        state.counters["ns_per_instruction"] = seconds * 1e9 / static_cast<double>(s.instructions);
        state.counters["profile_bytes"] = static_cast<double>(bytes);
    }
}

}  // namespace

BENCHMARK(profiled_calls_that_never_return)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgsProduct({{0, 1}, {10, 40}});
BENCHMARK(emulated_demo_profiled)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
