// What a debugger's breakpoint costs to set: wall time of one FP_COMP write through the core's
// access port (a comparator set, then cleared), in the emulated demo once it has drawn its first
// pictures (so that much of the image's code is translated), the core held as a debugger holds
// it. It should stay well under a millisecond: a debugger writes the comparators at every stop.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "sim/cli/run_command.hpp"
#include "bench/demo_script.hpp"
#include "emu/debug/access_ports.hpp"
#include "emu/debug/core_target.hpp"
#include "emu/debug/debug_block.hpp"
#include "emu/debug/debug_port.hpp"
#include "emu/debug/debug_registers.hpp"
#include "emu/image/image.hpp"
#include "emu/runner.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr vboard::Picoseconds HOLD_AT = 1500 * vboard::PS_PER_MS;  // past the demo's first pictures
constexpr unsigned WRITE_PAIRS = 500;
constexpr uint32_t BREAK_AT = 0x24000200;  // some way into the image's code

// Holds the core at HOLD_AT and writes a comparator there, as a debugger setting and clearing a
// breakpoint would; then ends the run.
class ComparatorWriter : public emu::DebugPort {
public:
    void attach(emu::Core& core, vboard::Board& board, std::function<void()> reset) override
    {
        board_ = &board;
        target_ = std::make_unique<emu::CoreTarget>(core, board, std::move(reset));
        block_ = std::make_unique<emu::DebugBlock>(*target_);
        ports_ = std::make_unique<emu::AccessPorts>(*block_);
    }
    uint64_t before_slice() override
    {
        if (board_->now() < HOLD_AT) {
            return emu::NO_SLICE_LIMIT;
        }
        write(emu::DHCSR, emu::DHCSR_KEY | emu::C_DEBUGEN | emu::C_HALT);
        write(emu::FPB_BASE + emu::FP_CTRL, emu::FP_CTRL_KEY | emu::FP_CTRL_ENABLE);
        const auto first = Clock::now();
        write(emu::FPB_BASE + emu::FP_COMP0, (BREAK_AT & emu::FP_COMP_ADDRESS) | emu::FP_COMP_BE);
        write(emu::FPB_BASE + emu::FP_COMP0, 0);
        seconds_first_pair = std::chrono::duration<double>(Clock::now() - first).count();
        const auto t0 = Clock::now();
        for (unsigned i = 0; i < WRITE_PAIRS; ++i) {
            write(emu::FPB_BASE + emu::FP_COMP0, (BREAK_AT & emu::FP_COMP_ADDRESS) | emu::FP_COMP_BE);
            write(emu::FPB_BASE + emu::FP_COMP0, 0);
        }
        seconds_per_write = std::chrono::duration<double>(Clock::now() - t0).count() / (2.0 * WRITE_PAIRS);
        throw vboard::StopRun{};
    }
    void after_slice(const emu::Slice&) override {}
    [[nodiscard]] bool watching() const override { return false; }
    [[nodiscard]] bool debugging() const override { return false; }
    [[nodiscard]] bool masks_interrupts() const override { return false; }
    void after_reset() override {}
    [[nodiscard]] bool hold_in_lockup() override { return false; }
    void detach() override { ports_.reset(), block_.reset(), target_.reset(); }

    double seconds_first_pair = 0;  // the first set and clear, with the code translated before them
    double seconds_per_write = 0;

private:
    void write(uint32_t address, uint32_t value)
    {
        std::array<uint8_t, sizeof value> bytes{};
        std::memcpy(bytes.data(), &value, sizeof value);
        ports_->write_memory(emu::AP_CORE_BUS, address, bytes);
    }

    vboard::Board* board_ = nullptr;
    std::unique_ptr<emu::CoreTarget> target_;
    std::unique_ptr<emu::DebugBlock> block_;
    std::unique_ptr<emu::AccessPorts> ports_;
};

void breakpoint_write(benchmark::State& state)
{
    const emu::Image image = emu::read_image(IMAGE);
    const sim::Script demo = bench::demo_without_pictures();
    for (auto _ : state) {
        vboard::Board board;
        sim::ScriptDriver driver(board, demo, [](const std::string&) {});
        driver.start();
        ComparatorWriter writer;
        emu::RunOptions options;
        options.debugger = &writer;
        emu::run_image(
            board, image, [](const std::string&) {}, options);
        state.counters["us_per_write"] = writer.seconds_per_write * 1e6;
        state.counters["us_first_two"] = writer.seconds_first_pair * 1e6;
    }
}

}  // namespace

BENCHMARK(breakpoint_write)->Unit(benchmark::kMillisecond)->Iterations(1);
