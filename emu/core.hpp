// The Cortex-M7 core in Unicorn, wired to the virtual board: AXI SRAM and DTCM are the board's
// own memory, the peripheral space and the core's system area are bus callbacks into the board.
// The core runs in slices of an exact number of instructions.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "vboard/board.hpp"

struct uc_struct;

namespace emu {

// The emulator cannot run the image as the chip would (no Cortex-M7, no double precision, ...).
struct EmulatorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class SliceEnd {
    completed,  // every instruction of the slice retired
    bus_fault,  // a peripheral access that the board refused; the instruction did not retire
    core_fault,  // the core stopped on its own: an undefined instruction, unmapped memory, an abort
};

struct Slice {
    SliceEnd end = SliceEnd::completed;
    std::string why;          // for the faults: what happened, in one line
    unsigned bus_accesses = 0;  // peripheral and system-area accesses during the slice
};

// Core registers the harness touches (Unicorn's register ids).
enum class Reg { r0, r1, r2, r3, r12, sp, lr, pc, xpsr, primask, control, fpscr };

class Core;

// A window of the bus handed to the emulator; its callbacks get addresses relative to the base.
struct BusWindow {
    Core* core;
    uint32_t base;
};

class Core {
public:
    // Opens the emulator as a Cortex-M7, proves that it runs double-precision instructions,
    // and maps the board. Throws EmulatorError.
    explicit Core(vboard::Board& board);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Runs `count` (> 0) instructions from the current PC, or fewer when a fault ends the slice.
    // Rethrows what a bus callback could not hand back through the emulator.
    Slice run(uint64_t count);

    [[nodiscard]] uint32_t get(Reg r) const;
    void set(Reg r, uint32_t value);
    // Single-precision registers S0-S15, as raw bits.
    [[nodiscard]] uint32_t get_s(unsigned n) const;
    void set_s(unsigned n, uint32_t bits);

    // The engine, for the modules that add hooks of their own (the usage faults).
    [[nodiscard]] uc_struct* engine() const { return uc_; }

    // For the bus callbacks.
    uint64_t bus_read(uint32_t address, unsigned width);
    void bus_write(uint32_t address, unsigned width, uint64_t value);
    void interrupted(uint32_t number);

private:
    void check_double_precision();
    void map_board();
    void map_bus(BusWindow& window, uint32_t size);

    vboard::Board& board_;
    uc_struct* uc_ = nullptr;
    unsigned accesses_ = 0;
    std::optional<std::string> bus_fault_;
    std::optional<uint32_t> interrupt_;
    std::exception_ptr failure_;
    std::array<BusWindow, 2> windows_;
};

}  // namespace emu
