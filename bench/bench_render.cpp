// One native render of the explorer's first view.
#include <benchmark/benchmark.h>

#include <vector>

#include "firmware/app/palette_seed.hpp"
#include "firmware/app/render.hpp"
#include "firmware/app/view.hpp"
#include "firmware/board/buttons.hpp"

// Stands in for the board's buttons at link time: never a button down, so every frame is whole.
board::ButtonMask board::buttons_read() { return 0; }

namespace {

void render_first_view(benchmark::State& state)
{
    app::Viewport viewport{};
    app::view_to_viewport(app::FIRST_VIEW, viewport);
    const app::Palette palette = app::palette_from_words(0, 0, 0);
    std::vector<uint16_t> frame(app::FRAME_PIXELS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::render_mandelbrot(frame.data(), viewport, palette));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(app::FRAME_PIXELS));
}

}  // namespace

BENCHMARK(render_first_view)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
