/*
 * Calls single functions of an ARM image on an emulated core and counts the instructions they
 * retire. Construction reads the symbol table, loads the image into a fresh board, sets up
 * variables and button pins, and lays a run of NOPs in scratch memory. A call aims the link
 * register at that run and steps the core in slices until the PC lands there, noting bus activity
 * on the way. Board memory carries over between calls, which is how one call's output can feed the
 * next.
 */
#include "tests/support/image_call.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "emu/image/elf_file.hpp"
#include "firmware/board/memory_map.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace image_call {

namespace {

// Above the two frame buffers, below the end of AXI SRAM.
constexpr uint32_t SCRATCH_BASE = board::memory::FRAMEBUFFERS_END;
constexpr uint32_t SCRATCH_END = board::memory::AXI_SRAM_END;
constexpr uint32_t THUMB_BIT = 1;
constexpr uint16_t THUMB_NOP = 0xBF00;
constexpr uint32_t THUMB_NOP_BYTES = 2;
// IT: 0xBF followed by a condition and a nonzero mask (a zero mask is a hint such as NOP).
constexpr uint16_t IT_MASK = 0xFF00;
constexpr uint16_t IT_PATTERN = 0xBF00;
constexpr uint16_t IT_CONDITION_MASK = 0x000F;
// Even a return that is the first instruction of the longest slice leaves the PC inside: 4095 NOPs
// follow it, 8190 bytes into 2 * 4096 * 2 = 16384.
constexpr uint32_t SLED_BYTES = 2 * LONGEST_SLICE * THUMB_NOP_BYTES;
// Default-NaN mode, as start-up leaves the floating-point unit.
constexpr uint32_t FPSCR_START = 0x02000000;
constexpr uint32_t GPIO_CLOCKS = 0x1F;  // GPIOA-E
constexpr uint32_t ALL_INPUTS = 0;
constexpr uint32_t ALL_PULLED_UP = 0x55555555;
constexpr uint32_t ALIGNMENT = 8;
constexpr uint32_t FRAME_BUFFER = board::memory::FIRST_FRAMEBUFFER;
constexpr std::size_t FRAME_PIXELS = board::memory::FRAMEBUFFER_PIXELS;
constexpr uint64_t FRAME_CALL_LIMIT = 400'000'000;

// A name that is not a mangled C++ one, such as __data_start__, comes back unchanged. The
// demangler's buffer comes from malloc, hence the copy and the free.
std::string demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) {
        return name;
    }
    std::string result(text);
    std::free(text);
    return result;
}

using emu::ElfFile;

// A template because ImageOnCore's Symbol is private and cannot be named here; the constructor
// supplies it.
template <typename Symbol>
std::vector<Symbol> read_symbols(const std::string& path)
{
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw emu::ImageError("libelf is unusable");
    }
    ElfFile file;
    file.fd = open(path.c_str(), O_RDONLY);
    if (file.fd < 0) {
        throw emu::ImageError(path + ": cannot open");
    }
    file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
    std::vector<Symbol> symbols;
    Elf_Scn* section = nullptr;
    // If elf_begin fails, the handle is null, the loop is skipped and the empty list throws below.
    while (file.elf != nullptr && (section = elf_nextscn(file.elf, section)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        const auto count = static_cast<int>(header.sh_size / header.sh_entsize);
        for (int i = 0; i < count; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, i, &symbol) == nullptr) {
                continue;
            }
            const char* name = elf_strptr(file.elf, header.sh_link, symbol.st_name);
            if (name != nullptr && *name != '\0') {
                symbols.push_back({demangled(name), static_cast<uint32_t>(symbol.st_value)});
            }
        }
    }
    if (symbols.empty()) {
        throw emu::ImageError(path + ": no symbols");
    }
    return symbols;
}

}  // namespace

ImageOnCore::ImageOnCore(const std::string& elf_path)
    : board_(std::make_unique<vboard::Board>()), symbols_(read_symbols<Symbol>(elf_path)), scratch_next_(SCRATCH_BASE)
{
    // The variables' initial values are copied out of the loaded image and the same step sets a
    // core register, so image and core must both exist before it.
    emu::load_image(*board_, emu::read_image(elf_path));
    core_ = std::make_unique<emu::Core>(*board_);
    initialise_variables();
    release_buttons();
    std::vector<uint16_t> sled(SLED_BYTES / THUMB_NOP_BYTES, THUMB_NOP);
    sled_ = place(sled.data(), SLED_BYTES);
}

uint32_t ImageOnCore::symbol(const std::string& name) const
{
    for (const Symbol& s : symbols_) {
        // The added parenthesis stops longer names from matching: app::f finds app::f(int) but not
        // app::f2(int). Among overloads the first in the table wins.
        if (s.name == name || s.name.rfind(name + "(", 0) == 0) {
            // Thumb function symbols have bit 0 set; without it the value is the first
            // instruction's address, 0x101 becoming 0x100.
            return s.address & ~THUMB_BIT;
        }
    }
    throw emu::ImageError("no symbol " + name + " in the image");
}

uint32_t ImageOnCore::place(const void* data, std::size_t bytes)
{
    const uint32_t address = scratch_next_;
    // Rounding the size up keeps the next address aligned: 13 bytes take (13 + 7) / 8 * 8 = 16.
    const auto rounded = static_cast<uint32_t>((bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT);
    if (address + rounded > SCRATCH_END) {
        throw emu::ImageError("scratch memory exhausted");
    }
    scratch_next_ += rounded;
    if (data != nullptr) {
        std::memcpy(board_->memory(address, bytes), data, bytes);
    }
    return address;
}

void ImageOnCore::read(uint32_t address, void* data, std::size_t bytes)
{
    std::memcpy(data, board_->memory(address, bytes), bytes);
}

// What start-up does before main: the initial values copied, the zeroed variables cleared.
void ImageOnCore::initialise_variables()
{
    const uint32_t data = symbol("__data_start__");
    const uint32_t data_bytes = symbol("__data_end__") - data;
    std::memcpy(board_->memory(data, data_bytes), board_->memory(symbol("__data_load__"), data_bytes), data_bytes);
    const uint32_t bss = symbol("__bss_start__");
    const uint32_t bss_bytes = symbol("__bss_end__") - bss;
    std::memset(board_->memory(bss, bss_bytes), 0, bss_bytes);
    core_->set(emu::Reg::fpscr, FPSCR_START);
}

// Every pin of the button ports an input with its pull-up: no button reads as down.
void ImageOnCore::release_buttons()
{
    const uint32_t enable = vboard::RCC_BASE + vboard::RCC_AHB4ENR;
    board_->write(enable, 4, board_->read(enable, 4) | GPIO_CLOCKS);
    for (const uint32_t port : {vboard::GPIOA_BASE, vboard::GPIOC_BASE, vboard::GPIOD_BASE}) {
        board_->write(port + vboard::GPIO_MODER, 4, ALL_INPUTS);
        board_->write(port + vboard::GPIO_PUPDR, 4, ALL_PULLED_UP);
    }
}

CallResult ImageOnCore::call(uint32_t address, std::initializer_list<uint32_t> arguments, uint64_t limit,
                             const std::vector<std::size_t>& trace_after)
{
    constexpr emu::Reg ARGUMENT_REGISTERS[] = {emu::Reg::r0, emu::Reg::r1, emu::Reg::r2, emu::Reg::r3};
    std::size_t n = 0;
    for (const uint32_t a : arguments) {
        core_->set(ARGUMENT_REGISTERS[n++], a);
    }
    // Each call starts with an empty stack. The Thumb bit in lr keeps the core in Thumb state when
    // the function returns into the NOPs.
    core_->set(emu::Reg::sp, symbol("__stack_top__"));
    core_->set(emu::Reg::lr, sled_ | THUMB_BIT);
    core_->set(emu::Reg::pc, address);
    // The return lands on a run of one-instruction NOPs: how far into it the PC got says how
    // many instructions of the slice came after the return.
    CallResult r;
    uint64_t retired = 0;
    // A mark is an access after at least a slice's worth of instructions without one.
    bool accessed = false;
    uint64_t last_access = 0;
    std::vector<uint32_t>* trace = nullptr;
    // The limit is tested between slices, so a call may pass it within its last slice and still
    // succeed if it returns there.
    while (retired < limit) {
        const uint32_t from = core_->get(emu::Reg::pc) & ~THUMB_BIT;
        const uint64_t count = trace != nullptr ? 1 : slice_;
        const emu::Slice slice = core_->run(count);
        if (slice.end != emu::SliceEnd::completed) {
            throw emu::EmulatorError("image call: " + slice.why);
        }
        const uint64_t before = retired;
        retired += count;
        if (trace != nullptr) {
            trace->push_back(from);
            // A single step from an IT instruction runs the first instruction of its block too.
            uint16_t halfword = 0;
            read(from, &halfword, sizeof halfword);
            // 0xBF18 (IT NE) passes both tests; 0xBF00 (NOP) has a zero low nibble and fails the
            // second. An IT takes two bytes, so the instruction that ran with it is at from + 2
            // and adds one to the count.
            if ((halfword & IT_MASK) == IT_PATTERN && (halfword & IT_CONDITION_MASK) != 0) {
                trace->push_back(from + THUMB_NOP_BYTES);
                ++retired;
            }
        }
        if (slice.bus_accesses != 0) {
            // With slices of 32 and the last access in a slice ending at 64, an access in the
            // slice starting at 64 belongs to the same run (0 < 32); one in the slice starting at
            // 96 makes a new mark (32 >= 32), which also ends a running trace.
            if (!accessed || before - last_access >= slice_) {
                r.bus_marks.push_back(retired);
                trace = nullptr;
                if (std::find(trace_after.begin(), trace_after.end(), r.bus_marks.size() - 1) != trace_after.end()) {
                    // Growing the list may move its elements, so the pointer is cleared above and
                    // set afresh here. Traces follow the order of the marks, not of trace_after.
                    trace = &r.traces.emplace_back();
                }
            }
            accessed = true;
            last_access = retired;
        }
        const uint32_t pc = core_->get(emu::Reg::pc) & ~THUMB_BIT;
        if (pc >= sled_ && pc < sled_ + SLED_BYTES) {
            // The PC's distance into the run counts the NOPs executed after the return: if the
            // return was instruction 20 of a first slice of 32, the PC is 24 bytes in and 32 - 24
            // / 2 = 20.
            r.instructions = retired - (pc - sled_) / THUMB_NOP_BYTES;
            r.result = core_->get(emu::Reg::r0);
            return r;
        }
    }
    throw emu::EmulatorError("image call: no return within " + std::to_string(limit) + " instructions");
}

ImageFrame render_frame(const std::string& elf_path, const app::View& view, const app::Palette& palette,
                        const std::vector<std::size_t>& trace_after,
                        const std::function<void(vboard::Board&)>& before_render)
{
    ImageOnCore image(elf_path);
    // Records are copied byte for byte, so their native layout must match the image's. The
    // viewport is only reserved here: the first call fills it and the second reads it.
    const uint32_t view_at = image.place(&view, sizeof view);
    const uint32_t viewport_at = image.place(nullptr, sizeof(app::Viewport));
    const uint32_t palette_at = image.place(&palette, sizeof palette);
    image.call(image.symbol("app::view_to_viewport"), {view_at, viewport_at}, FRAME_CALL_LIMIT);
    if (before_render) {
        before_render(image.board());
    }
    ImageFrame frame;
    frame.render = image.call(image.symbol("app::render_mandelbrot"), {FRAME_BUFFER, viewport_at, palette_at},
                              FRAME_CALL_LIMIT, trace_after);
    frame.pixels.resize(FRAME_PIXELS);
    image.read(FRAME_BUFFER, frame.pixels.data(), frame.pixels.size() * sizeof(uint16_t));
    return frame;
}

}  // namespace image_call
