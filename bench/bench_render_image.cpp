// The renderer of the ARM image on the emulated core, called directly: instructions per frame for
// three views, the longest stretch between two button samples (a key waits at most that long),
// whether the picture is the reference's bit for bit, and an estimate of cycles on the chip.
//
// Two estimates on the chip, at the explorer's system clock of 280 MHz:
// - LLVM's scheduling model of the Cortex-M7 (llvm-mca), the judge: the frame's straight runs of
//   code are counted as the core ran them, each distinct one priced once (block_cycles.hpp), and
//   the frame's cycles are the runs' prices times their counts.
// - the project's own model (m7_model.hpp): rows spread over the frame are traced instruction by
//   instruction and timed; the frame's cycles are its instructions at the traced rows' cycles per
//   instruction. Unlike llvm-mca it charges mispredicted branches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <utility>
#include <chrono>
#include <vector>

#include "bench/m7_model.hpp"
#include "emu/core/thumb.hpp"
#include "emu/cycles/block_cycles.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/app/palette.hpp"
#include "firmware/app/view.hpp"
#include "tests/support/image_call.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr int COLUMNS = 320;
constexpr int ROWS = 240;
constexpr int CAP = 46;
constexpr app::Palette PALETTE{1.37F, 0.81F, 2.02F};

constexpr double SYSCLK_HZ = 280e6;
constexpr std::size_t TRACE_EVERY = 8;  // rows
// Slices long enough that few of the renderer's translated blocks are cut by a slice's end.
constexpr uint64_t COUNTING_SLICE = image_call::LONGEST_SLICE;
constexpr uint64_t FRAME_CALL_LIMIT = 400'000'000;

struct ViewCase {
    const char* name;
    app::View view;
};
constexpr ViewCase VIEWS[] = {
    {"first_view", app::FIRST_VIEW},
    {"detail", {-0.75, 0.1, 2.5}},
    {"inside_the_set", {-0.2, 0.0, 4.0}},
};

struct Frame {
    uint64_t instructions = 0;
    uint64_t first_sample = 0;  // from the call to the first button sample: the set-up and row 0
    uint64_t longest_row = 0;   // the most between two samples
    uint64_t iterations = 0;
    bool bit_exact = false;
    double cycles_per_instruction = 0;  // of the traced rows, on the model
    double mca_cycles = 0;              // the frame on LLVM's model
    double mca_longest_row = 0;         // the most between two button samples on LLVM's model
    double wall_s = 0;                  // the emulated render alone, without tracing or the model
};

const std::map<uint32_t, m7_model::Instruction>& image_code()
{
    static const auto code = m7_model::disassemble(MANDEL_OBJDUMP, IMAGE);
    return code;
}

uint64_t escape_iterations(const reference::Bounds& b)
{
    uint64_t sum = 0;
    for (int y = 0; y < ROWS; ++y) {
        const float fy = static_cast<float>(y) / 240.0F;
        const float ci = b.y_min + ((b.y_max - b.y_min) * fy);
        for (int x = 0; x < COLUMNS; ++x) {
            const int k = reference::count_at(reference::column_to_plane(b, x), ci);
            sum += static_cast<uint64_t>(std::min(k + 1, CAP));
        }
    }
    return sum;
}

// The straight runs of code the core ran, by first address and instructions retired: a run ends
// where the core entered its next translated block.
// The last block before the return is closed by the call's end, which may come after
// instructions of the harness that the core ran without entering a block: a run is at most its
// block.
class BlockRuns : public emu::BlockListener {
public:
    explicit BlockRuns(image_call::ImageOnCore& image) : image_(image) {}
    void block_entered(uint32_t address, uint32_t size, uint64_t executed) override
    {
        close(executed);
        open_ = true;
        address_ = address;
        size_ = size;
        since_ = executed;
    }
    void close(uint64_t executed)
    {
        if (open_ && executed > since_ && address_ < board::memory::FRAMEBUFFERS_END) {
            const uint64_t retired = std::min(executed - since_, instructions_in(address_, size_));
            ++runs_[{address_, retired}];
            ++in_row_[{address_, retired}];
        }
        open_ = false;
    }
    // A button sample: the row so far is done.
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> end_row() { return std::exchange(in_row_, {}); }
    [[nodiscard]] const std::map<std::pair<uint32_t, uint64_t>, uint64_t>& runs() const { return runs_; }

private:
    uint64_t instructions_in(uint32_t address, uint32_t size)
    {
        uint64_t n = 0;
        for (uint32_t at = 0; at < size; ++n) {
            uint16_t first = 0;
            image_.read(address + at, &first, sizeof first);
            at += emu::is_wide(first) ? 4 : 2;
        }
        return n;
    }

    image_call::ImageOnCore& image_;
    bool open_ = false;
    uint32_t address_ = 0;
    uint32_t size_ = 0;
    uint64_t since_ = 0;
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> runs_;
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> in_row_;
};

std::vector<uint8_t> code_of(image_call::ImageOnCore& image, uint32_t address, uint64_t instructions)
{
    uint32_t bytes = 0;
    for (uint64_t i = 0; i < instructions; ++i) {
        uint16_t first = 0;
        image.read(address + bytes, &first, sizeof first);
        bytes += emu::is_wide(first) ? 4 : 2;
    }
    std::vector<uint8_t> code(bytes);
    image.read(address, code.data(), bytes);
    return code;
}

emu::BlockCycles& llvm_model()
{
    static emu::BlockCycles model;
    return model;
}

double priced(image_call::ImageOnCore& image, const std::map<std::pair<uint32_t, uint64_t>, uint64_t>& runs)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (const auto& [key, count] : runs) {
        blocks.push_back(code_of(image, key.first, key.second));
    }
    const std::vector<double> cycles = llvm_model().price(blocks);
    double sum = 0;
    std::size_t i = 0;
    for (const auto& [key, count] : runs) {
        sum += cycles[i++] * static_cast<double>(count);
    }
    return sum;
}

// The frame on LLVM's model, and its longest row: the button samples are found as the run of
// the buttons' read function (its first block).
void price_on_llvm_model(const app::View& view, Frame& f)
{
    image_call::ImageOnCore image(IMAGE);
    image.set_slice(COUNTING_SLICE);
    const uint32_t view_at = image.place(&view, sizeof view);
    const uint32_t viewport_at = image.place(nullptr, sizeof(app::Viewport));
    const uint32_t palette_at = image.place(&PALETTE, sizeof PALETTE);
    image.call(image.symbol("app::view_to_viewport"), {view_at, viewport_at}, FRAME_CALL_LIMIT);
    const uint32_t sample = image.symbol("board::buttons_read");
    struct RowRuns : BlockRuns {
        using BlockRuns::BlockRuns;
        uint32_t sample = 0;
        std::vector<std::map<std::pair<uint32_t, uint64_t>, uint64_t>> rows;
        void block_entered(uint32_t address, uint32_t size, uint64_t executed) override
        {
            BlockRuns::block_entered(address, size, executed);
            if (address == sample) {
                rows.push_back(end_row());
            }
        }
    } runs(image);
    runs.sample = sample;
    image.core().follow_blocks(&runs);
    image.call(image.symbol("app::render_mandelbrot"), {board::memory::FIRST_FRAMEBUFFER, viewport_at, palette_at},
               FRAME_CALL_LIMIT);
    runs.close(image.core().executed());
    image.core().follow_blocks(nullptr);
    f.mca_cycles = priced(image, runs.runs());
    for (std::size_t row = 1; row < runs.rows.size(); ++row) {
        f.mca_longest_row = std::max(f.mca_longest_row, priced(image, runs.rows[row]));
    }
}

Frame render_on_the_image(const app::View& view)
{
    const auto started = std::chrono::steady_clock::now();
    const image_call::ImageFrame counted = image_call::render_frame(IMAGE, view, PALETTE);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const image_call::CallResult& r = counted.render;
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row + 1 < ROWS; row += TRACE_EVERY) {
        rows.push_back(row);
    }
    const image_call::CallResult traced = image_call::render_frame(IMAGE, view, PALETTE, rows).render;

    Frame f;
    f.instructions = r.instructions;
    if (!r.bus_marks.empty()) {
        f.first_sample = r.bus_marks.front();
    }
    for (std::size_t i = 1; i < r.bus_marks.size(); ++i) {
        f.longest_row = std::max(f.longest_row, r.bus_marks[i] - r.bus_marks[i - 1]);
    }
    const reference::Bounds bounds = reference::bounds_of(view.centre_x, view.centre_y, view.zoom);
    f.bit_exact = r.result == 1 && r.bus_marks.size() == ROWS &&
                  counted.pixels == reference::picture(bounds, {PALETTE.red, PALETTE.green, PALETTE.blue});
    f.iterations = escape_iterations(bounds);
    uint64_t traced_cycles = 0;
    uint64_t traced_instructions = 0;
    for (const std::vector<uint32_t>& t : traced.traces) {
        traced_cycles += m7_model::cycles(image_code(), t);
        traced_instructions += t.size();
    }
    f.cycles_per_instruction = static_cast<double>(traced_cycles) / static_cast<double>(traced_instructions);
    f.wall_s = wall_s;
    price_on_llvm_model(view, f);
    return f;
}

// All three views once, for the slope of instructions over iterations.
const std::vector<Frame>& frames()
{
    static const std::vector<Frame> all = [] {
        std::vector<Frame> v;
        for (const ViewCase& c : VIEWS) {
            v.push_back(render_on_the_image(c.view));
        }
        return v;
    }();
    return all;
}

double loop_instructions_per_iteration()
{
    const std::vector<Frame>& f = frames();
    const auto [lo, hi] = std::minmax_element(f.begin(), f.end(), [](const Frame& a, const Frame& b) {
        return a.iterations < b.iterations;
    });
    return (static_cast<double>(hi->instructions) - static_cast<double>(lo->instructions)) /
           (static_cast<double>(hi->iterations) - static_cast<double>(lo->iterations));
}

void emulated_render(benchmark::State& state)
{
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(VIEWS[index].name);
    // All three views are rendered once, for the slope; each row's time is its own view's render.
    const Frame& f = frames()[index];
    for (auto _ : state) {
        state.SetIterationTime(f.wall_s);
    }
    const double cycles = static_cast<double>(f.instructions) * f.cycles_per_instruction;
    state.counters["instructions_M"] = static_cast<double>(f.instructions) / 1e6;
    state.counters["longest_row"] = static_cast<double>(f.longest_row);
    state.counters["to_first_sample"] = static_cast<double>(f.first_sample);
    state.counters["iterations"] = static_cast<double>(f.iterations);
    state.counters["loop_instr_per_iter"] = loop_instructions_per_iteration();
    state.counters["m7_cpi"] = f.cycles_per_instruction;
    state.counters["m7_cycles_M"] = cycles / 1e6;
    state.counters["m7_ms"] = cycles / SYSCLK_HZ * 1e3;
    // The longest row at the frame's cycles per instruction: the key latency on the chip.
    state.counters["m7_longest_row_us"] =
        static_cast<double>(f.longest_row) * f.cycles_per_instruction / SYSCLK_HZ * 1e6;
    state.counters["bit_exact"] = f.bit_exact ? 1 : 0;
    state.counters["llvm_cycles_M"] = f.mca_cycles / 1e6;
    state.counters["llvm_ms"] = f.mca_cycles / SYSCLK_HZ * 1e3;
    state.counters["llvm_longest_row_us"] = f.mca_longest_row / SYSCLK_HZ * 1e6;
    state.counters["llvm_over_m7"] = f.mca_cycles / cycles;
}

}  // namespace

BENCHMARK(emulated_render)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
