// One function of the built ARM image called directly on the emulated core, the way a test or a
// benchmark calls a function of the native build: the image loaded into a fresh board, its
// variables initialised as start-up leaves them, the button pins pulled up and released, and
// arguments and records placed in a scratch area of AXI SRAM above the frame buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "emu/core/core.hpp"
#include "emu/image/image.hpp"
#include "firmware/app/palette.hpp"
#include "firmware/app/view.hpp"
#include "vboard/bus/board.hpp"

namespace image_call {

// The core runs in slices of this many instructions; bus accesses are located to within one.
constexpr uint64_t SLICE_INSTRUCTIONS = 32;
// The longest slice a call may be set to run in.
constexpr uint64_t LONGEST_SLICE = 4096;

struct CallResult {
    uint32_t result = 0;        // r0 at the return
    uint64_t instructions = 0;  // retired from the first instruction up to and including the return
    // For each run of slices that touched the bus after a quiet one: the instructions retired up
    // to the end of its first slice (so each mark is late by less than SLICE_INSTRUCTIONS).
    std::vector<uint64_t> bus_marks;
    // For each mark asked to be traced: the address of every instruction from the end of its
    // slice up to the next access of the bus, in the order they ran.
    std::vector<std::vector<uint32_t>> traces;
};

class ImageOnCore {
public:
    // Throws emu::ImageError, emu::EmulatorError.
    explicit ImageOnCore(const std::string& elf_path);

    vboard::Board& board() { return *board_; }
    // The core, for a listener of the blocks it enters.
    emu::Core& core() { return *core_; }
    // Calls run in slices of `instructions` (SLICE_INSTRUCTIONS unless set, at most
    // LONGEST_SLICE): a longer slice splits fewer translated blocks, and bus marks are located
    // to within one slice.
    void set_slice(uint64_t instructions) { slice_ = std::min(instructions, LONGEST_SLICE); }

    // The address of the function whose demangled name starts with `name` followed by '('
    // (or of the object named `name`). Throws emu::ImageError when there is none.
    [[nodiscard]] uint32_t symbol(const std::string& name) const;

    // `bytes` of scratch memory, 8-aligned, copied in from `data` when given.
    uint32_t place(const void* data, std::size_t bytes);
    void read(uint32_t address, void* data, std::size_t bytes);

    // Calls the function at `address` with up to four word arguments (r0-r3). The stretches
    // after the marks numbered in `trace_after` (0: the first) are run one instruction at a time
    // and traced. The emulator steps an IT instruction together with the start of its block, so
    // a traced call counts those blocks differently: count with an untraced call. Throws emu::EmulatorError when the core faults or the call does not return
    // within `limit`.
    CallResult call(uint32_t address, std::initializer_list<uint32_t> arguments, uint64_t limit,
                    const std::vector<std::size_t>& trace_after = {});

private:
    struct Symbol {
        std::string name;  // demangled
        uint32_t address;
    };
    void initialise_variables();
    void release_buttons();

    std::unique_ptr<vboard::Board> board_;
    std::unique_ptr<emu::Core> core_;
    std::vector<Symbol> symbols_;
    uint32_t scratch_next_;
    uint32_t sled_;
    uint64_t slice_ = SLICE_INSTRUCTIONS;
};

// One frame as the explorer draws it, on a fresh board: the image's view_to_viewport for `view`,
// then its render_mandelbrot into the first frame buffer. `before_render` may change the board
// (hold a button) in between.
struct ImageFrame {
    CallResult render;
    std::vector<uint16_t> pixels;  // the frame buffer afterwards, row 0 first
};
ImageFrame render_frame(const std::string& elf_path, const app::View& view, const app::Palette& palette,
                        const std::vector<std::size_t>& trace_after = {},
                        const std::function<void(vboard::Board&)>& before_render = {});

}  // namespace image_call
