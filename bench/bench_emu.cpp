// The ARM image on the emulated core: wall time per virtual second for the built-in demo, while
// idle at the title and in the explorer, while polling the controller's vertical sync, while
// rendering, and from power-on to the lit title (also from flash through the boot loader: the
// virtual time the loader adds, target at most 5 ms); with
// idle loops counted (argument 1, the default of the runner) and run (argument 0). Instructions
// retired and virtual time are the same both ways; only the wall time differs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "emu/image/image.hpp"
#include "emu/runner.hpp"
#include "host/runner.hpp"
#include "sim/cli/run_command.hpp"
#include "bench/demo_script.hpp"
#include "sim/script/script.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/flash_memory.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/rng.hpp"

namespace {

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
// The boot loader and the image as its payload, from 0x08000000.
constexpr const char* FLASH_IMAGE_BIN = MANDEL_FLASH_BIN_PATH;
// How often a watch looks at the board; the figures it takes are exact to this much. Looking
// changes nothing in the run, but every look ends a slice.
constexpr vboard::Picoseconds LOOK_EVERY = 100 * vboard::PS_PER_US;
constexpr vboard::Picoseconds KEY_AT = 400 * vboard::PS_PER_MS;
constexpr vboard::Picoseconds KEY_HELD = 50 * vboard::PS_PER_MS;
// Idle stretches measured: at the title after it has lit, in the explorer after the first picture.
constexpr vboard::Picoseconds TITLE_IDLE_FROM = 400 * vboard::PS_PER_MS;
constexpr vboard::Picoseconds EXPLORER_IDLE_FROM = 1000 * vboard::PS_PER_MS;
constexpr vboard::Picoseconds IDLE_FOR = 2000 * vboard::PS_PER_MS;
constexpr std::size_t FIRST_PIXEL = 0;
constexpr std::size_t LAST_PIXEL = 320 * 240 - 1;
constexpr unsigned BYTES_PER_PIXEL = 2;
constexpr uint32_t LAYER_ENABLE = 1;  // LxCR.LEN

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double seconds(vboard::Picoseconds ps) { return static_cast<double>(ps) / static_cast<double>(vboard::PS_PER_S); }

// Each case runs for seconds: say which one is under way, so a run shows its progress.
void starting(const char* name, const benchmark::State& state)
{
    std::cerr << "bench_emu: " << name << (state.range(0) != 0 ? " (idle counted)" : " (idle run)") << " ...\n"
              << std::flush;
}

emu::RunOptions options_of(const benchmark::State& state)
{
    emu::RunOptions options;
    options.skip_idle = state.range(0) != 0;
    return options;
}

// One pixel of the frame buffer the controller scans out, read in place.
uint16_t scanned_pixel(vboard::Board& board, std::size_t index)
{
    const uint32_t frame = board.get<vboard::Ltdc>().active(1, vboard::LTDC_LX_CFBAR);
    const uint8_t* p = board.memory(frame + static_cast<uint32_t>(index * BYTES_PER_PIXEL), BYTES_PER_PIXEL);
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | (p[1] << 8U));
}

// Looks at the board every LOOK_EVERY and ends the run once `done` says so.
class Watch {
public:
    Watch(vboard::Board& board, std::function<bool()> done) : board_(board), done_(std::move(done)) {}
    void start()
    {
        board_.clock().schedule_at(board_.now() + LOOK_EVERY, [this] { look(); });
    }

private:
    void look()
    {
        if (done_()) {
            throw vboard::StopRun{};
        }
        start();
    }
    vboard::Board& board_;
    std::function<bool()> done_;
};

void report(benchmark::State& state, double wall_s, double virtual_s, const emu::RunSummary& s)
{
    state.counters["virtual_ms"] = virtual_s * 1e3;
    state.counters["wall_ms"] = wall_s * 1e3;
    state.counters["wall_per_virtual_s"] = wall_s / virtual_s;
    state.counters["instructions"] = static_cast<double>(s.instructions);
    state.counters["counted_not_run"] = static_cast<double>(s.skipped) / static_cast<double>(s.instructions);
}

void emulated_demo(benchmark::State& state)
{
    starting("emulated_demo", state);
    const emu::Image image = emu::read_image(IMAGE);
    const sim::Script demo = bench::demo_without_pictures();
    for (auto _ : state) {
        vboard::Board board;
        sim::ScriptDriver driver(board, demo, [](const std::string&) {});
        driver.start();
        const auto t0 = Clock::now();
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options_of(state));
        report(state, seconds_since(t0), seconds(board.now()), s);
    }
}

void emulated_boot_to_lit_title(benchmark::State& state)
{
    starting("emulated_boot_to_lit_title", state);
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        Watch watch(board, [&board] { return vboard::backlight(board).on; });
        watch.start();
        const auto t0 = Clock::now();
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options_of(state));
        report(state, seconds_since(t0), seconds(board.now()), s);
    }
}

// Power-on to the lit title on a board as it leaves the factory, its flash holding the boot loader
// and the image (RAM empty), against the board that boots from AXI SRAM with the image in it.
void emulated_boot_from_flash_to_lit_title(benchmark::State& state)
{
    starting("emulated_boot_from_flash_to_lit_title", state);
    const emu::Image image = emu::read_image(IMAGE);
    std::ifstream in(FLASH_IMAGE_BIN, std::ios::binary);
    if (!in) {
        state.SkipWithError("no flash image (the firmware preset builds mandelbrot-flash.bin)");
        return;
    }
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (auto _ : state) {
        vboard::Board from_ram;
        Watch ram_watch(from_ram, [&from_ram] { return vboard::backlight(from_ram).on; });
        ram_watch.start();
        emu::run_image(
            from_ram, image, [](const std::string&) {}, options_of(state));

        vboard::Board board;
        board.get<vboard::FlashMemory>().program(0, flash);
        board.get<vboard::FlashInterface>().set_option_bytes(vboard::FACTORY_OPTION_BYTES);
        Watch watch(board, [&board] { return vboard::backlight(board).on; });
        watch.start();
        const auto t0 = Clock::now();
        const emu::RunSummary s = emu::run_image(
            board, emu::Image{}, [](const std::string&) {}, options_of(state));
        report(state, seconds_since(t0), seconds(board.now()), s);
        state.counters["from_ram_ms"] = seconds(from_ram.now()) * 1e3;
        state.counters["boot_loader_ms"] = (seconds(board.now()) - seconds(from_ram.now())) * 1e3;
    }
}

// From the title's layer going on to the lit title: the firmware polls the vertical-sync status
// for ten frames.
void emulated_vertical_sync_waits(benchmark::State& state)
{
    starting("emulated_vertical_sync_waits", state);
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        vboard::Picoseconds started = 0;
        Clock::time_point wall_start;
        Watch watch(board, [&] {
            if (started == 0 && (board.get<vboard::Ltdc>().active(1, vboard::LTDC_LX_CR) & LAYER_ENABLE) != 0) {
                started = board.now();
                wall_start = Clock::now();
            }
            return vboard::backlight(board).on;
        });
        watch.start();
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options_of(state));
        report(state, seconds_since(wall_start), seconds(board.now() - started), s);
    }
}

// Wall time over [from, from + IDLE_FOR] of virtual time, after the script of `setup`.
void idle_stretch(benchmark::State& state, vboard::Picoseconds from, const std::function<void(vboard::Board&)>& setup)
{
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        setup(board);
        Clock::time_point t0;
        board.clock().schedule_at(from, [&t0] { t0 = Clock::now(); });
        board.clock().schedule_at(from + IDLE_FOR, [] { throw vboard::StopRun{}; });
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options_of(state));
        report(state, seconds_since(t0), seconds(IDLE_FOR), s);
    }
}

void press_zoom_in_at_the_title(vboard::Board& board)
{
    board.clock().schedule_at(KEY_AT, [&board] { vboard::press(board, vboard::Button::ZOOM_IN); });
    board.clock().schedule_at(KEY_AT + KEY_HELD, [&board] { vboard::release(board, vboard::Button::ZOOM_IN); });
}

void emulated_idle_at_the_title(benchmark::State& state)
{
    starting("emulated_idle_at_the_title", state);
    idle_stretch(state, TITLE_IDLE_FROM, [](vboard::Board&) {});
}

void emulated_idle_in_the_explorer(benchmark::State& state)
{
    starting("emulated_idle_in_the_explorer", state);
    idle_stretch(state, EXPLORER_IDLE_FROM, press_zoom_in_at_the_title);
}

void emulated_render_of_the_first_view(benchmark::State& state)
{
    starting("emulated_render_of_the_first_view", state);
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        board.get<vboard::Rng>().set_words({1234, 0xFFFFFFFF, 77});
        press_zoom_in_at_the_title(board);
        // The render starts when the first pixel leaves the title's black, and ends with the last.
        vboard::Picoseconds started = 0;
        Clock::time_point wall_start;
        Watch watch(board, [&] {
            if (board.now() < KEY_AT + KEY_HELD) {
                return false;
            }
            if (started == 0 && scanned_pixel(board, FIRST_PIXEL) != 0) {
                started = board.now();
                wall_start = Clock::now();
            }
            return started != 0 && scanned_pixel(board, LAST_PIXEL) != 0;
        });
        watch.start();
        const emu::RunSummary s = emu::run_image(
            board, image, [](const std::string&) {}, options_of(state));
        const double wall = seconds_since(wall_start);
        const double render_s = seconds(board.now() - started);
        report(state, wall, render_s, s);
        // Cycles at the system clock (280 MHz while rendering) are retired instructions.
        const double instructions = render_s * static_cast<double>(board.clocks().sysclk_hz);
        state.counters["render_instructions"] = instructions;
        state.counters["MIPS"] = instructions / wall / 1e6;
    }
}

}  // namespace

BENCHMARK(emulated_demo)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
BENCHMARK(emulated_boot_to_lit_title)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
BENCHMARK(emulated_boot_from_flash_to_lit_title)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1);
BENCHMARK(emulated_vertical_sync_waits)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
BENCHMARK(emulated_idle_at_the_title)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
BENCHMARK(emulated_idle_in_the_explorer)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
BENCHMARK(emulated_render_of_the_first_view)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0);
