// The virtual board's display path: composing one frame as the controller scans it out, which
// the panel does 60 times a virtual second once it is up.
#include <benchmark/benchmark.h>

#include "firmware/board/memory_map.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/ltdc.hpp"

namespace {

constexpr uint32_t LTDC = vboard::LTDC_BASE;
// Where the firmware keeps the picture it shows.
constexpr uint32_t BUFFER = board::memory::FIRST_FRAMEBUFFER;

// The controller with the panel's timing and layer 1 full-screen RGB565 on; clocked first, or
// the block ignores every write and there is no frame to compose.
void controller_with_layer(vboard::Board& board)
{
    support::enable_clocks(board, {support::LTDC_CLOCK});
    board.clocks().ltdc_pixel_hz = 6'067'200;
    board.clocks_changed();
    const std::pair<uint32_t, uint32_t> writes[] = {
        {0x08, 0x00090001},
        {0x0C, 0x003C0007},
        {0x10, 0x017C00F7},
        {0x14, 0x018A00FF},
        {0x84 + 0x04, (380U << 16) | 61U},
        {0x84 + 0x08, (247U << 16) | 8U},
        {0x84 + 0x10, 2},
        {0x84 + 0x28, BUFFER},
        {0x84 + 0x2C, 0x02800287},
        {0x84 + 0x30, 240},
        {0x84, 1},
        {0x24, 1},
        {0x18, 0x10000001},
    };
    for (const auto& [offset, value] : writes) {
        board.write(LTDC + offset, 4, value);
    }
}

void compose_one_frame(benchmark::State& state)
{
    vboard::Board board;
    controller_with_layer(board);
    const vboard::Ltdc& ltdc = board.get<vboard::Ltdc>();
    if (!ltdc.enabled()) {
        state.SkipWithError("the controller did not start: nothing to compose");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ltdc.compose());
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}

}  // namespace

BENCHMARK(compose_one_frame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
