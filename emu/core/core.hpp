// The Cortex-M7 core in Unicorn, wired to the virtual board: AXI SRAM and DTCM are the board's
// own memory, the flash its own bytes (fetched and read directly; a store reaches the flash
// interface instead), the peripheral space and the core's system area are bus callbacks into the
// board. The core runs in slices of an exact number of instructions.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/bus/board.hpp"

struct uc_struct;

namespace vboard {
class FlashMemory;
}

namespace emu {

// The emulator cannot run the image as the chip would (no Cortex-M7, no double precision, ...).
struct EmulatorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class SliceEnd {
    completed,   // every instruction of the slice retired
    bus_fault,   // a peripheral access that the board refused; the instruction did not retire
    core_fault,  // the core stopped on its own: an undefined instruction, unmapped memory, an abort
    breakpoint,  // a BKPT instruction: it did not retire, the PC is at it
};

// One access to the peripheral space or the system area, as the core made it.
struct BusAccess {
    uint64_t retired;  // instructions of the slice retired before the one that made it
    uint32_t address;
    uint8_t width;
    bool write;
    uint64_t value;
};

struct Slice {
    SliceEnd end = SliceEnd::completed;
    std::string why;            // for the faults: what happened, in one line
    uint64_t retired = 0;       // instructions retired (all of them when completed)
    unsigned bus_accesses = 0;  // peripheral and system-area accesses during the slice
};

// The runner's side of the bus: virtual time inside a slice.
class AccessTiming {
public:
    virtual ~AccessTiming() = default;
    // Before an access at `address`: `retired` instructions of the slice have retired; the
    // board's time is brought to theirs.
    virtual void before_access(uint64_t retired, uint32_t address, unsigned width, bool write) = 0;
    // After the access: whether the board now wants the core back before the slice would end
    // (an event due sooner, an exception, a reset, a new clock).
    virtual bool wants_core_back() = 0;
};

// A translated block as the core entered it.
struct BlockEntry {
    uint32_t address = 0;
    uint32_t size = 0;      // bytes
    uint64_t executed = 0;  // instructions the core had executed before it, since it was opened
};

// Told of every translated block the core enters, with the instructions executed before it
// since the core was opened.
class BlockListener {
public:
    virtual ~BlockListener() = default;
    virtual void block_entered(uint32_t address, uint32_t size, uint64_t executed) = 0;
};

// Core registers the harness touches (Unicorn's register ids).
enum class Reg { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc, xpsr, primask, basepri, control, fpscr };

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

    // Where bus accesses take their time from; without one the board's time stays as it is.
    void set_timing(AccessTiming* timing) { timing_ = timing; }

    // Runs `count` (> 0) instructions from the current PC, or fewer when a fault ends the slice,
    // or when an access makes the timing want the core back (it then ends after that instruction).
    // Rethrows what a bus callback could not hand back through the emulator.
    Slice run(uint64_t count);
    // The accesses of the last slice, in order.
    [[nodiscard]] const std::vector<BusAccess>& accesses() const { return accesses_; }

    // While on, the blocks the core enters are kept (a block hook costs a little on every block).
    void watch_blocks(bool on);
    // Every block entered also goes to `listener` (null: to none); the blocks are watched while
    // there is one.
    void follow_blocks(BlockListener* listener);
    // The most recent translated blocks entered, `back` = 0 the latest (at most RECENT_BLOCKS).
    static constexpr std::size_t RECENT_BLOCKS = 256;
    [[nodiscard]] std::size_t blocks_entered() const { return blocks_entered_; }
    // Instructions executed since the core was opened.
    [[nodiscard]] uint64_t executed() const { return executed_; }
    [[nodiscard]] const BlockEntry& recent_block(std::size_t back) const
    {
        return recent_[(blocks_entered_ - 1U - back) % RECENT_BLOCKS];
    }

    // While on, the bytes every store to memory overwrites are noted; `stores_kept` says whether
    // memory now holds again what it held before the slice's first store (or there was none).
    void watch_stores(bool on);
    [[nodiscard]] bool stores_kept();

    [[nodiscard]] uint32_t get(Reg r) const;
    void set(Reg r, uint32_t value);
    // Single-precision registers S0-S15, as raw bits.
    [[nodiscard]] uint32_t get_s(unsigned n) const;
    void set_s(unsigned n, uint32_t bits);

    // The engine, for the modules that add hooks of their own (the usage faults).
    [[nodiscard]] uc_struct* engine() const { return uc_; }

    // For the emulator's callbacks.
    uint64_t bus_read(uint32_t address, unsigned width);
    void bus_write(uint32_t address, unsigned width, uint64_t value);
    void interrupted(uint32_t number);
    void block_entered(uint32_t address, uint32_t size);
    void store_seen(uint32_t address, unsigned size, uint64_t value);
    bool flash_store(uint32_t address, unsigned width, uint64_t value);

private:
    void check_double_precision();
    void find_instruction_counter();
    void toggle_hook(uint64_t& hook, bool on, int type, void* callback, const char* what);
    void map_board();
    void map_bus(BusWindow& window, uint32_t size);
    void map_flash();
    void restore_flash();
    Slice run_once(uint64_t count, uint64_t retired_before);
    [[nodiscard]] uint64_t retired_now() const;
    bool replayed(uint32_t address, unsigned width, bool write, uint64_t& value);
    void after_access(uint64_t retired);
    bool bus_access(uint32_t address, unsigned width, bool write, uint64_t& value);
    void board_access(uint32_t address, unsigned width, bool write, uint64_t& value);

    vboard::Board& board_;
    uc_struct* uc_ = nullptr;
    AccessTiming* timing_ = nullptr;
    std::optional<std::string> bus_fault_;
    std::optional<uint32_t> interrupt_;
    std::exception_ptr failure_;
    std::array<BusWindow, 4> windows_;
    vboard::FlashMemory* flash_ = nullptr;
    // The flash bytes the emulator overwrote with a store it was let through, as they were.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> overwritten_flash_;

    const uint64_t* counter_ = nullptr;  // the emulator's count of the running slice's instructions
    uint64_t slice_count_ = 0;           // where the running slice ends, counted from its first part
    uint64_t slice_base_ = 0;            // instructions of the slice retired before the running part
    uint64_t executed_ = 0;              // since the core was opened, up to the running slice

    std::vector<BusAccess> accesses_;
    std::size_t replay_next_ = 0;  // an instruction cut at its access runs again: its accesses
    std::size_t replay_end_ = 0;   // [replay_next_, replay_end_) are not made a second time
    bool cut_ = false;             // the slice was stopped at an access, to end after it

    uint64_t block_hook_ = 0;
    bool blocks_watched_ = false;
    BlockListener* block_listener_ = nullptr;
    uint64_t store_hook_ = 0;
    bool stored_outside_ram_ = false;
    std::vector<std::pair<uint32_t, uint8_t>> overwritten_;  // each byte stored to, as it was first

    std::array<BlockEntry, RECENT_BLOCKS> recent_{};
    std::size_t blocks_entered_ = 0;
};

}  // namespace emu
