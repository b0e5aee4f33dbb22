// What --profile costs: wall time of the built-in demo on the emulated core, without a profile
// (argument 0) and with one collected and written out in callgrind's format (argument 1). The
// run is the same both ways; the profiled one should take at most twice as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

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

}  // namespace

BENCHMARK(emulated_demo_profiled)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
