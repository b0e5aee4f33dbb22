// What `--vcd` costs the built-in demo, headless, in both ways of running: the same run without
// the dump and with it, each from the board's power-on to the demo's end. Targets: with the dump
// at most 1.5x the wall time without it, and a file under 20 MB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "sim/cli/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr double BYTES_PER_MB = 1e6;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The demo's pictures and the dump go to a folder of this run's own, removed at the end.
fs::path bench_folder()
{
    const fs::path folder = fs::temp_directory_path() / ("mandelsim-bench-vcd-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// One run of the demo; its wall time, or a negative one when it did not end well.
double demo_run(bool native, const fs::path& out, const std::string& vcd, std::string& said)
{
    sim::RunOptions options;
    options.native = native;
    options.image = native ? "" : IMAGE;
    options.headless = true;
    options.out = out.string();
    options.vcd = vcd;
    std::ostringstream out_lines;
    std::ostringstream err_lines;
    const Clock::time_point t0 = Clock::now();
    const int status = sim::run_command(options, out_lines, err_lines);
    const double wall = seconds_since(t0);
    said = err_lines.str();
    return status == 0 ? wall : -1.0;
}

// Argument 1: the native way; 0: the emulated image.
void demo_with_and_without_vcd(benchmark::State& state)
{
    const bool native = state.range(0) != 0;
    state.SetLabel(native ? "native" : "emulated");
    const fs::path folder = bench_folder();
    const fs::path vcd = folder / "demo.vcd";
    double plain_s = 0.0;
    double dumped_s = 0.0;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        std::string said;
        const double plain = demo_run(native, folder / "plain", "", said);
        const double dumped = plain < 0.0 ? -1.0 : demo_run(native, folder / "dumped", vcd.string(), said);
        if (dumped < 0.0) {
            state.SkipWithError(("the demo failed:\n" + said).c_str());
            break;
        }
        plain_s += plain;
        dumped_s += dumped;
        bytes = fs::file_size(vcd);
        state.SetIterationTime(dumped);
    }
    const auto n = static_cast<double>(state.iterations());
    if (n > 0.0 && plain_s > 0.0) {
        state.counters["plain_s"] = plain_s / n;
        state.counters["vcd_s"] = dumped_s / n;
        state.counters["ratio_x"] = dumped_s / plain_s;
        state.counters["vcd_MB"] = static_cast<double>(bytes) / BYTES_PER_MB;
    }
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(demo_with_and_without_vcd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(0);
