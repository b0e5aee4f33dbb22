#include "emu/core/core.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <malloc.h>
#include <cstring>

#include "emu/core/arm.hpp"
#include "vboard/bus/hex.hpp"
#include "emu/core/thumb.hpp"
#include "vboard/bus/memory.hpp"
#include "vboard/peripherals/flash_memory.hpp"

namespace emu {

namespace {

// The chip's peripheral space (APB, AHB, D1-D3 domains) and the core's private system area.
constexpr uint32_t PERIPHERAL_BASE = 0x40000000;
constexpr uint32_t PERIPHERAL_SIZE = 0x20000000;
constexpr uint32_t SYSTEM_AREA_BASE = 0xE000E000;
constexpr uint32_t SYSTEM_AREA_SIZE = 0x1000;
// The data watchpoint and trace unit's block on the private peripheral bus (its cycle counter).
constexpr uint32_t DWT_AREA_BASE = 0xE0001000;
// The page of the system flash area that holds the flash size word: device registers to the core.
constexpr uint32_t FLASH_SYSTEM_PAGE = 0x08FFF000;

// A page nothing else uses, for the double-precision check before the board is mapped.
constexpr uint32_t SCRATCH_PAGE = 0x30000000;
constexpr uint32_t PAGE_SIZE = 0x1000;
// vmul.f64 d0, d1, d2; vadd.f64 d0, d0, d1
constexpr std::array<uint8_t, 8> DOUBLE_PRECISION_CODE{0x21, 0xEE, 0x02, 0x0B, 0x30, 0xEE, 0x01, 0x0B};
constexpr uint64_t DOUBLE_PRECISION_INSTRUCTIONS = 2;
// Operands that single precision cannot hold, and their exact result in double precision.
constexpr double FACTOR_A = 1.0 + 0x1p-40;
constexpr double FACTOR_B = 3.0;
constexpr double EXPECTED = FACTOR_A * FACTOR_B + FACTOR_A;

// Two slice lengths the emulator's instruction counter is recognised by.
constexpr std::array<uint64_t, 2> COUNTER_PROBES{777, 1001};
constexpr std::array<uint8_t, 2> BRANCH_TO_SELF{0xFE, 0xE7};  // b .
constexpr uint32_t PREFETCH_ABORT = 3;
// The exception the emulator raises for a BKPT instruction, with the PC at it.
constexpr uint32_t BREAKPOINT_INSTRUCTION = 7;
constexpr unsigned S_REGISTERS = 16;

int uc_id(Reg r)
{
    switch (r) {
    case Reg::r0:
        return UC_ARM_REG_R0;
    case Reg::r1:
        return UC_ARM_REG_R1;
    case Reg::r2:
        return UC_ARM_REG_R2;
    case Reg::r3:
        return UC_ARM_REG_R3;
    case Reg::r4:
        return UC_ARM_REG_R4;
    case Reg::r5:
        return UC_ARM_REG_R5;
    case Reg::r6:
        return UC_ARM_REG_R6;
    case Reg::r7:
        return UC_ARM_REG_R7;
    case Reg::r8:
        return UC_ARM_REG_R8;
    case Reg::r9:
        return UC_ARM_REG_R9;
    case Reg::r10:
        return UC_ARM_REG_R10;
    case Reg::r11:
        return UC_ARM_REG_R11;
    case Reg::r12:
        return UC_ARM_REG_R12;
    case Reg::sp:
        return UC_ARM_REG_SP;
    case Reg::lr:
        return UC_ARM_REG_LR;
    case Reg::pc:
        return UC_ARM_REG_PC;
    case Reg::xpsr:
        return UC_ARM_REG_XPSR;
    case Reg::primask:
        return UC_ARM_REG_PRIMASK;
    case Reg::basepri:
        return UC_ARM_REG_BASEPRI;
    case Reg::control:
        return UC_ARM_REG_CONTROL;
    case Reg::fpscr:
        return UC_ARM_REG_FPSCR;
    }
    return UC_ARM_REG_INVALID;
}

void check(uc_err err, const std::string& what)
{
    if (err != UC_ERR_OK) {
        throw EmulatorError("emulator: " + what + ": " + uc_strerror(err));
    }
}

uint64_t read_callback(uc_engine*, uint64_t offset, unsigned size, void* user)
{
    const auto* w = static_cast<const BusWindow*>(user);
    return w->core->bus_read(w->base + static_cast<uint32_t>(offset), size);
}

void write_callback(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user)
{
    const auto* w = static_cast<const BusWindow*>(user);
    w->core->bus_write(w->base + static_cast<uint32_t>(offset), size, value);
}

void interrupt_callback(uc_engine*, uint32_t number, void* user) { static_cast<Core*>(user)->interrupted(number); }

bool store_callback(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user)
{
    static_cast<Core*>(user)->store_seen(static_cast<uint32_t>(address), static_cast<unsigned>(size),
                                         static_cast<uint64_t>(value));
    return true;
}

// A store to the flash memory, which the emulator maps read-only.
bool flash_store_callback(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user)
{
    return static_cast<Core*>(user)->flash_store(static_cast<uint32_t>(address), static_cast<unsigned>(size),
                                                 static_cast<uint64_t>(value));
}

void block_callback(uc_engine*, uint64_t address, uint32_t size, void* user)
{
    static_cast<Core*>(user)->block_entered(static_cast<uint32_t>(address), size);
}

}  // namespace

Core::Core(vboard::Board& board) : board_(board)
{
    // UC_MODE_MCLASS would leave a Cortex-M33 with a single-precision unit; the model must be
    // chosen before anything else touches the engine.
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "cannot open an ARM Thumb core");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7), "cannot select the Cortex-M7");
        check_double_precision();
        find_instruction_counter();
        map_board();
        uc_hook hook = 0;
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_callback), this, 1, 0),
              "cannot watch the core's exceptions");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Core::~Core()
{
    if (flash_ != nullptr) {
        flash_->on_changed(nullptr);
    }
    uc_close(uc_);
}

void Core::check_double_precision()
{
    check(uc_mem_map(uc_, SCRATCH_PAGE, PAGE_SIZE, UC_PROT_ALL), "cannot map a scratch page");
    check(uc_mem_write(uc_, SCRATCH_PAGE, DOUBLE_PRECISION_CODE.data(), DOUBLE_PRECISION_CODE.size()),
          "cannot write the check");
    double a = FACTOR_A;
    double b = FACTOR_B;
    double result = 0;
    check(uc_reg_write(uc_, UC_ARM_REG_D0, &result), "cannot set D0");
    check(uc_reg_write(uc_, UC_ARM_REG_D1, &a), "cannot set D1");
    check(uc_reg_write(uc_, UC_ARM_REG_D2, &b), "cannot set D2");
    const uc_err err = uc_emu_start(uc_, SCRATCH_PAGE | THUMB_BIT, 0, 0, DOUBLE_PRECISION_INSTRUCTIONS);
    uc_reg_read(uc_, UC_ARM_REG_D0, &result);
    uc_mem_unmap(uc_, SCRATCH_PAGE, PAGE_SIZE);
    if (err != UC_ERR_OK || std::memcmp(&result, &EXPECTED, sizeof result) != 0) {
        throw EmulatorError(std::string("emulator: the core does not run double-precision instructions (") +
                            (err != UC_ERR_OK ? uc_strerror(err) : "wrong result") +
                            "); the image's exponential needs them");
    }
    // The check used the floating-point unit: the core starts without an active FP context.
    uint32_t control = 0;
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &control);
}

// A slice of `count` instructions ends as the emulator starts the one after them: its counter of
// the slice's instructions then reads count + 1. The counter is what makes time exact inside a
// slice (a Thumb IT block is counted by the instructions whose condition passed, and a slice
// cannot end inside one), but the emulator offers no call to read it: it is found in the
// engine's own state, as the only word that follows two different slices.
void Core::find_instruction_counter()
{
    check(uc_mem_map(uc_, SCRATCH_PAGE, PAGE_SIZE, UC_PROT_ALL), "cannot map a scratch page");
    check(uc_mem_write(uc_, SCRATCH_PAGE, BRANCH_TO_SELF.data(), BRANCH_TO_SELF.size()), "cannot write the probe");
    const std::size_t words = malloc_usable_size(uc_) / sizeof(uint64_t);
    std::vector<bool> follows(words, true);
    const auto* state = reinterpret_cast<const unsigned char*>(uc_);
    for (uint64_t probe : COUNTER_PROBES) {
        check(uc_emu_start(uc_, SCRATCH_PAGE | THUMB_BIT, 0, 0, probe), "cannot run the counter probe");
        for (std::size_t i = 0; i < words; ++i) {
            uint64_t word = 0;
            std::memcpy(&word, state + i * sizeof word, sizeof word);
            follows[i] = follows[i] && word == probe + 1U;
        }
    }
    uc_mem_unmap(uc_, SCRATCH_PAGE, PAGE_SIZE);
    std::size_t found = words;
    for (std::size_t i = 0; i < words; ++i) {
        if (follows[i]) {
            if (found != words) {
                throw EmulatorError("emulator: its instruction counter cannot be told apart");
            }
            found = i;
        }
    }
    if (found == words) {
        throw EmulatorError("emulator: its instruction counter cannot be found");
    }
    counter_ = reinterpret_cast<const uint64_t*>(state + found * sizeof(uint64_t));
}

void Core::map_board()
{
    // The emulated core stores straight into the board's memory: the frame buffers it draws are
    // the ones the display controller model scans out.
    for (vboard::Ram* ram : {&board_.axi_sram(), &board_.dtcm()}) {
        check(uc_mem_map_ptr(uc_, ram->base(), ram->size(), UC_PROT_ALL, board_.memory(ram->base(), ram->size())),
              "cannot map RAM at " + vboard::hex(ram->base()));
    }
    map_flash();
    windows_ = {BusWindow{this, PERIPHERAL_BASE}, BusWindow{this, SYSTEM_AREA_BASE}, BusWindow{this, FLASH_SYSTEM_PAGE},
                BusWindow{this, DWT_AREA_BASE}};
    map_bus(windows_[0], PERIPHERAL_SIZE);
    map_bus(windows_[1], SYSTEM_AREA_SIZE);
    map_bus(windows_[2], PAGE_SIZE);
    map_bus(windows_[3], PAGE_SIZE);
}

// The core fetches and loads from the flash's own bytes; its stores go to the flash interface
// through a hook, since the emulator sees the mapping as read-only.
void Core::map_flash()
{
    flash_ = board_.find<vboard::FlashMemory>();
    if (flash_ == nullptr) {
        return;
    }
    const uint32_t base = flash_->base();
    check(uc_mem_map_ptr(uc_, base, flash_->size(), UC_PROT_READ | UC_PROT_EXEC, flash_->data()),
          "cannot map the flash at " + vboard::hex(base));
    uc_hook hook = 0;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(flash_store_callback), this, base,
                      uint64_t{base} + flash_->size() - 1U),
          "cannot watch stores to the flash");
    // Code translated from bytes that were programmed or erased since is stale.
    flash_->on_changed([this, base](uint32_t offset, uint32_t count) {
        uc_ctl_remove_cache(uc_, uint64_t{base} + offset, uint64_t{base} + offset + count);
    });
}

// The emulator carries out a store it was let through into the mapped bytes: they are put back
// as the instruction ends, which ends its slice (no later instruction of the slice may see them),
// and before anything else looks at the flash.
bool Core::flash_store(uint32_t address, unsigned width, uint64_t value)
{
    restore_flash();
    const uint64_t retired = retired_now();
    if (!bus_access(address, width, true, value)) {
        return false;
    }
    const uint8_t* held = flash_->bytes_at(address - flash_->base(), width);
    overwritten_flash_.emplace_back(address, std::vector<uint8_t>(held, held + width));
    if (!cut_ && retired + 1U < slice_count_) {
        cut_ = true;
        uc_emu_stop(uc_);
    }
    return true;
}

void Core::restore_flash()
{
    if (overwritten_flash_.empty()) {
        return;
    }
    for (auto it = overwritten_flash_.rbegin(); it != overwritten_flash_.rend(); ++it) {
        std::memcpy(flash_->data() + (it->first - flash_->base()), it->second.data(), it->second.size());
    }
    overwritten_flash_.clear();
}

void Core::map_bus(BusWindow& window, uint32_t size)
{
    check(uc_mmio_map(uc_, window.base, size, read_callback, &window, write_callback, &window),
          "cannot map the bus at " + vboard::hex(window.base));
}

void Core::block_entered(uint32_t address, uint32_t size)
{
    const uint64_t before = executed_ + *counter_;
    recent_[blocks_entered_ % RECENT_BLOCKS] = BlockEntry{address, size, before};
    ++blocks_entered_;
    if (block_listener_ != nullptr) {
        block_listener_->block_entered(address, size, before);
    }
}

// Hooks cost the emulator on every block or every load: they are there only while needed.
void Core::toggle_hook(uint64_t& hook, bool on, int type, void* callback, const char* what)
{
    if (on == (hook != 0)) {
        return;
    }
    if (on) {
        uc_hook added = 0;
        check(uc_hook_add(uc_, &added, type, callback, this, 1, 0), std::string("cannot watch ") + what);
        hook = added;
    } else {
        uc_hook_del(uc_, hook);
        hook = 0;
    }
}

void Core::watch_blocks(bool on)
{
    blocks_watched_ = on;
    toggle_hook(block_hook_, on || block_listener_ != nullptr, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_callback),
                "the core's blocks");
}

void Core::follow_blocks(BlockListener* listener)
{
    block_listener_ = listener;
    watch_blocks(blocks_watched_);
}

// A memory hook slows every load down; it is only there while a loop's pass is checked.
void Core::watch_stores(bool on)
{
    toggle_hook(store_hook_, on, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(store_callback), "stores");
}

// Called before the store is made.
void Core::store_seen(uint32_t address, unsigned size, uint64_t)
{
    const uint8_t* held = board_.memory(address, size);
    if (held == nullptr) {
        stored_outside_ram_ = true;
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t at = address + i;
        const auto seen =
            std::find_if(overwritten_.begin(), overwritten_.end(), [at](const auto& b) { return b.first == at; });
        if (seen == overwritten_.end()) {
            overwritten_.emplace_back(at, held[i]);
        }
    }
}

bool Core::stores_kept()
{
    if (stored_outside_ram_) {
        return false;
    }
    return std::all_of(overwritten_.begin(), overwritten_.end(), [this](const auto& b) {
        const uint8_t* now = board_.memory(b.first, 1);
        return now != nullptr && *now == b.second;
    });
}

// The emulator counts an instruction as it starts it; the one being executed is not retired yet.
uint64_t Core::retired_now() const { return slice_base_ + *counter_ - 1U; }

bool Core::replayed(uint32_t address, unsigned width, bool write, uint64_t& value)
{
    if (replay_next_ >= replay_end_) {
        return false;
    }
    const BusAccess& a = accesses_[replay_next_];
    if (a.address != address || a.width != width || a.write != write) {
        replay_next_ = replay_end_;
        return false;
    }
    value = a.value;
    ++replay_next_;
    return true;
}

// The board's bus is 32 bits wide: a doubleword (LDRD, VLDR.64) reaches it as two words, the low
// one first.
void Core::board_access(uint32_t address, unsigned width, bool write, uint64_t& value)
{
    const unsigned parts = width == DOUBLEWORD ? 2U : 1U;
    const unsigned part_width = parts == 2U ? WORD : width;
    uint64_t read = 0;
    for (unsigned i = 0; i < parts; ++i) {
        const uint32_t at = address + i * WORD;
        const unsigned shift = i * WORD_BITS;
        if (write) {
            board_.write(at, part_width, static_cast<uint32_t>(value >> shift));
        } else {
            read |= static_cast<uint64_t>(board_.read(at, part_width)) << shift;
        }
    }
    if (!write) {
        value = read;
    }
}

// An access that changed the board's plans ends the slice after its instruction. The emulator
// can only stop the core at the access itself, before the instruction retires: it runs again
// alone, and what it already did on the bus is replayed to it rather than done twice.
void Core::after_access(uint64_t retired)
{
    if (timing_ != nullptr && !cut_ && retired + 1U < slice_count_ && timing_->wants_core_back()) {
        cut_ = true;
        uc_emu_stop(uc_);
    }
}

// Reads and writes take one path: `value` is what a write stores and what a read brings back.
bool Core::bus_access(uint32_t address, unsigned width, bool write, uint64_t& value)
{
    restore_flash();
    if (bus_fault_ || failure_ || cut_) {
        return false;
    }
    if (replayed(address, width, write, value)) {
        return true;
    }
    const uint64_t retired = retired_now();
    try {
        if (timing_ != nullptr) {
            timing_->before_access(retired, address, width, write);
        }
        board_access(address, width, write, value);
        accesses_.push_back(BusAccess{retired, address, static_cast<uint8_t>(width), write, value});
        after_access(retired);
        return true;
    } catch (const vboard::BusFault& fault) {
        bus_fault_ = fault.what();
    } catch (...) {
        failure_ = std::current_exception();
    }
    uc_emu_stop(uc_);
    return false;
}

uint64_t Core::bus_read(uint32_t address, unsigned width)
{
    uint64_t value = 0;
    return bus_access(address, width, false, value) ? value : 0;
}

void Core::bus_write(uint32_t address, unsigned width, uint64_t value) { bus_access(address, width, true, value); }

void Core::interrupted(uint32_t number)
{
    interrupt_ = number;
    uc_emu_stop(uc_);
}

Slice Core::run(uint64_t count)
{
    accesses_.clear();
    overwritten_.clear();
    stored_outside_ram_ = false;
    Slice slice = run_once(count, 0);
    if (!cut_) {
        return slice;
    }
    cut_ = false;
    const uint64_t at = slice.retired;
    replay_end_ = accesses_.size();
    replay_next_ = replay_end_;
    while (replay_next_ > 0 && accesses_[replay_next_ - 1U].retired == at) {
        --replay_next_;
    }
    slice = run_once(1, at);
    replay_next_ = replay_end_ = 0;
    return slice;
}

Slice Core::run_once(uint64_t count, uint64_t retired_before)
{
    slice_count_ = retired_before + count;
    slice_base_ = retired_before;
    bus_fault_.reset();
    interrupt_.reset();
    failure_ = nullptr;
    const uint32_t from = get(Reg::pc);
    const uc_err err = uc_emu_start(uc_, from | THUMB_BIT, 0, 0, count);
    restore_flash();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    Slice slice;
    slice.bus_accesses = static_cast<unsigned>(accesses_.size());
    slice.retired = retired_now();
    if (cut_) {
        // Stopped at the access: the instruction is still to run.
    } else if (bus_fault_) {
        slice.end = SliceEnd::bus_fault;
        slice.why = *bus_fault_;
    } else if (interrupt_ && *interrupt_ == BREAKPOINT_INSTRUCTION) {
        slice.end = SliceEnd::breakpoint;
        slice.why = "BKPT at " + vboard::hex(get(Reg::pc));
    } else if (interrupt_) {
        // A fetch that fails starts no instruction.
        if (*interrupt_ == PREFETCH_ABORT) {
            ++slice.retired;
        }
        slice.end = SliceEnd::core_fault;
        slice.why = "exception " + std::to_string(*interrupt_) + " at " + vboard::hex(get(Reg::pc));
    } else if (err != UC_ERR_OK) {
        if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
            ++slice.retired;
        }
        slice.end = SliceEnd::core_fault;
        slice.why = std::string(uc_strerror(err)) + " at " + vboard::hex(get(Reg::pc));
    }
    executed_ += slice.retired - retired_before;
    return slice;
}

uint32_t Core::get(Reg r) const
{
    uint32_t value = 0;
    uc_reg_read(uc_, uc_id(r), &value);
    return value;
}

void Core::set(Reg r, uint32_t value)
{
    // The core runs Thumb code only: a PC is always written with its Thumb bit.
    if (r == Reg::pc) {
        value |= THUMB_BIT;
    }
    check(uc_reg_write(uc_, uc_id(r), &value), "cannot write a core register");
}

uint32_t Core::get_s(unsigned n) const
{
    // Raw bits: no floating-point value passes through the host's registers.
    uint32_t bits = 0;
    uc_reg_read(uc_, UC_ARM_REG_S0 + static_cast<int>(n % S_REGISTERS), &bits);
    return bits;
}

void Core::set_s(unsigned n, uint32_t bits)
{
    check(uc_reg_write(uc_, UC_ARM_REG_S0 + static_cast<int>(n % S_REGISTERS), &bits), "cannot write S register");
}

}  // namespace emu
