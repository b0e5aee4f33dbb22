// The ARM image on the emulated core: from power-on to the lit title, and one render of the
// explorer's first view; instructions retired, virtual time, and the emulator's speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "emu/image.hpp"
#include "emu/runner.hpp"
#include "host/runner.hpp"
#include "sim/screen.hpp"
#include "vboard/board.hpp"
#include "vboard/buttons.hpp"
#include "vboard/dac.hpp"
#include "vboard/rng.hpp"

namespace {

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
// How often the bench looks at the board; the figures are exact to this much.
constexpr vboard::Picoseconds LOOK_EVERY = 10 * vboard::PS_PER_US;
constexpr vboard::Picoseconds KEY_AT = 400 * vboard::PS_PER_MS;
constexpr vboard::Picoseconds KEY_HELD = 50 * vboard::PS_PER_MS;
constexpr std::size_t FIRST_PIXEL = 0;
constexpr std::size_t LAST_PIXEL = 320 * 240 - 1;

uint16_t scanned_pixel(vboard::Board& board, std::size_t index)
{
    const std::vector<uint8_t> frame = sim::scanned_frame(board);
    return static_cast<uint16_t>(frame[2 * index] | (frame[2 * index + 1] << 8U));
}

// Looks at the board every LOOK_EVERY and ends the run once `done` says so.
class Watch {
public:
    Watch(vboard::Board& board, std::function<bool()> done) : board_(board), done_(std::move(done)) {}
    void start() { board_.clock().schedule_at(board_.now() + LOOK_EVERY, [this] { look(); }); }

private:
    void look()
    {
        if (done_()) {
            throw host::StopRun{};
        }
        start();
    }
    vboard::Board& board_;
    std::function<bool()> done_;
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void emulated_boot_to_lit_title(benchmark::State& state)
{
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        Watch watch(board, [&board] { return vboard::backlight(board).on; });
        watch.start();
        const auto t0 = std::chrono::steady_clock::now();
        const emu::RunSummary s = emu::run_image(board, image, [](const std::string&) {});
        const double wall = seconds_since(t0);
        state.counters["instructions"] = static_cast<double>(s.instructions);
        state.counters["virtual_ms"] = static_cast<double>(board.now()) / static_cast<double>(vboard::PS_PER_MS);
        state.counters["MIPS"] = static_cast<double>(s.instructions) / wall / 1e6;
    }
}

void emulated_render_of_the_first_view(benchmark::State& state)
{
    const emu::Image image = emu::read_image(IMAGE);
    for (auto _ : state) {
        vboard::Board board;
        board.get<vboard::Rng>().set_words({1234, 0xFFFFFFFF, 77});
        board.clock().schedule_at(KEY_AT, [&board] { vboard::press(board, vboard::Button::ZOOM_IN); });
        board.clock().schedule_at(KEY_AT + KEY_HELD, [&board] { vboard::release(board, vboard::Button::ZOOM_IN); });
        // The render starts when the first pixel leaves the title's black, and ends with the last.
        vboard::Picoseconds started = 0;
        std::chrono::steady_clock::time_point wall_start;
        Watch watch(board, [&] {
            if (board.now() < KEY_AT + KEY_HELD) {
                return false;
            }
            if (started == 0 && scanned_pixel(board, FIRST_PIXEL) != 0) {
                started = board.now();
                wall_start = std::chrono::steady_clock::now();
            }
            return started != 0 && scanned_pixel(board, LAST_PIXEL) != 0;
        });
        watch.start();
        const emu::RunSummary s = emu::run_image(board, image, [](const std::string&) {});
        const double wall = seconds_since(wall_start);
        // Cycles at the system clock (280 MHz while rendering) are retired instructions.
        const double render_ps = static_cast<double>(board.now() - started);
        const double instructions = render_ps * static_cast<double>(board.clocks().sysclk_hz) / 1e12;
        state.counters["render_virtual_ms"] = render_ps / static_cast<double>(vboard::PS_PER_MS);
        state.counters["render_instructions"] = instructions;
        state.counters["render_wall_ms"] = wall * 1e3;
        state.counters["MIPS"] = instructions / wall / 1e6;
        state.counters["instructions_total"] = static_cast<double>(s.instructions);
    }
}

}  // namespace

BENCHMARK(emulated_boot_to_lit_title)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(emulated_render_of_the_first_view)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

BENCHMARK_MAIN();
