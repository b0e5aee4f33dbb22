#include "emu/debug/core_target.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "emu/core/arm.hpp"
#include "emu/debug/target_description.hpp"
#include "vboard/bus/peripheral.hpp"
#include "vboard/peripherals/flash_memory.hpp"

namespace emu {

namespace {

// The widest access the core makes (LDRD, VLDR.64): an access that starts this far before a
// watched range can still reach into it.
constexpr uint32_t WIDEST_ACCESS = 8;

// The emulator's id of every register, in the target description's order.
constexpr std::array<int, REGISTER_COUNT> UC_REGISTERS{
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,        UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_D0,
    UC_ARM_REG_D1,  UC_ARM_REG_D2,      UC_ARM_REG_D3,      UC_ARM_REG_D4,        UC_ARM_REG_D5,      UC_ARM_REG_D6,
    UC_ARM_REG_D7,  UC_ARM_REG_D8,      UC_ARM_REG_D9,      UC_ARM_REG_D10,       UC_ARM_REG_D11,     UC_ARM_REG_D12,
    UC_ARM_REG_D13, UC_ARM_REG_D14,     UC_ARM_REG_D15,     UC_ARM_REG_FPSCR,
};

void breakpoint_callback(uc_engine*, uint64_t address, uint32_t, void* user)
{
    static_cast<CoreTarget*>(user)->breakpoint_reached(static_cast<uint32_t>(address));
}

void instruction_callback(uc_engine*, uint64_t, uint32_t, void* user)
{
    static_cast<CoreTarget*>(user)->instruction_begins();
}

void access_callback(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user)
{
    static_cast<CoreTarget*>(user)->accessed(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                             static_cast<unsigned>(size));
}

bool watches(PointKind kind, bool write)
{
    return kind == PointKind::access_watch || (write ? kind == PointKind::write_watch : kind == PointKind::read_watch);
}

// The widest access an aligned range allows: device registers take their own width only.
unsigned access_width(uint32_t address, std::size_t length)
{
    if (address % WORD == 0 && length % WORD == 0) {
        return WORD;
    }
    if (address % HALFWORD == 0 && length % HALFWORD == 0) {
        return HALFWORD;
    }
    return BYTE;
}

}  // namespace

CoreTarget::CoreTarget(Core& core, vboard::Board& board, std::function<void()> reset)
    : core_(core), board_(board), reset_(std::move(reset))
{
}

CoreTarget::~CoreTarget() { remove_hooks(); }

uint64_t CoreTarget::read_register(unsigned index) const
{
    uint64_t value = 0;  // the D registers are 64 bits wide, the others fill the low half
    uc_reg_read(core_.engine(), UC_REGISTERS.at(index), &value);
    return REGISTERS.at(index).bytes == WORD ? static_cast<uint32_t>(value) : value;
}

void CoreTarget::write_register(unsigned index, uint64_t value)
{
    if (index == REG_PC) {
        value |= THUMB_BIT;  // the core runs Thumb code only
    }
    if (REGISTERS.at(index).bytes == WORD) {
        auto word = static_cast<uint32_t>(value);
        uc_reg_write(core_.engine(), UC_REGISTERS.at(index), &word);
    } else {
        uc_reg_write(core_.engine(), UC_REGISTERS.at(index), &value);
    }
}

bool CoreTarget::read_memory(uint32_t address, std::span<uint8_t> bytes)
{
    if (bytes.empty()) {
        return true;
    }
    if (const uint8_t* memory = board_.readable(address, bytes.size())) {
        std::memcpy(bytes.data(), memory, bytes.size());
        return true;
    }
    // Peripherals and the system area answer through the board, as they would the core. A
    // block at work on its own (the flash interface erasing) has finished by the time the
    // probe's poll reaches it: on the chip, polls take time while the core is halted.
    if (const vboard::Peripheral* block = board_.model_at(address);
        block != nullptr && block->busy_until() > board_.now()) {
        board_.clock().advance_to(block->busy_until());
    }
    const unsigned width = access_width(address, bytes.size());
    std::vector<uint8_t> read(bytes.size());
    try {
        for (std::size_t at = 0; at < bytes.size(); at += width) {
            const uint32_t value = board_.read(address + static_cast<uint32_t>(at), width);
            std::memcpy(read.data() + at, &value, width);
        }
    } catch (const vboard::BusFault&) {
        return false;
    }
    std::copy(read.begin(), read.end(), bytes.begin());
    return true;
}

bool CoreTarget::write_memory(uint32_t address, std::span<const uint8_t> bytes)
{
    if (bytes.empty()) {  // GDB's probe for binary writes
        return true;
    }
    if (uint8_t* ram = board_.memory(address, bytes.size())) {
        std::memcpy(ram, bytes.data(), bytes.size());
        // Code the emulator translated from these bytes is stale now.
        uc_ctl_remove_cache(core_.engine(), address, address + bytes.size());
        return true;
    }
    const unsigned width = access_width(address, bytes.size());
    try {
        for (std::size_t at = 0; at < bytes.size(); at += width) {
            uint32_t value = 0;
            std::memcpy(&value, bytes.data() + at, width);
            board_.write(address + static_cast<uint32_t>(at), width, value);
        }
    } catch (const vboard::BusFault&) {
        return false;
    }
    return true;
}

bool CoreTarget::insert_point(PointKind kind, uint32_t address, uint32_t length)
{
    if (is_watch(kind) && board_.memory(address, length) == nullptr) {
        return false;  // watchpoints on RAM only
    }
    auto& points = is_watch(kind) ? watches_ : breaks_;
    const Point point{kind, address, length};
    if (std::find(points.begin(), points.end(), point) == points.end()) {
        if (points.size() == MAX_POINTS) {
            return false;
        }
        points.push_back(point);
        points.back().hook = is_watch(kind) ? add_watch_hook(point) : add_break_hook(point);
    }
    return true;
}

bool CoreTarget::remove_point(PointKind kind, uint32_t address, uint32_t length)
{
    auto& points = is_watch(kind) ? watches_ : breaks_;
    const auto it = std::find(points.begin(), points.end(), Point{kind, address, length});
    if (it == points.end()) {
        return false;
    }
    const Point point = *it;
    points.erase(it);
    uc_hook_del(core_.engine(), point.hook);
    if (!is_watch(kind)) {
        // The code translated with the hook would still call into the emulator's hook list.
        forget_translation_of(point);
    } else if (watches_.empty()) {
        uc_hook_del(core_.engine(), std::exchange(step_hook_, 0));
        forget_translations();
    }
    return true;
}

// A breakpoint's hook sits on its own address only, so only the code there is translated again.
// The core's own count says how many instructions the stopped slice retired.
std::size_t CoreTarget::add_break_hook(const Point& b)
{
    uc_hook hook = 0;
    uc_hook_add(core_.engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(breakpoint_callback), this, b.address,
                b.address);
    forget_translation_of(b);
    return hook;
}

// A watched access stops the core at the next instruction, whatever it is: while a watchpoint is
// set every instruction is hooked. A memory hook is looked up at every access, in code translated
// before it too; the instruction hook needs all code translated again.
std::size_t CoreTarget::add_watch_hook(const Point& w)
{
    uc_engine* uc = core_.engine();
    if (step_hook_ == 0) {
        uc_hook step = 0;
        uc_hook_add(uc, &step, UC_HOOK_CODE, reinterpret_cast<void*>(instruction_callback), this, 1, 0);
        step_hook_ = step;
        forget_translations();
    }
    const uint32_t first = w.address >= WIDEST_ACCESS ? w.address - (WIDEST_ACCESS - 1) : 0;
    const int types = (w.kind == PointKind::write_watch ? 0 : UC_HOOK_MEM_READ) |
                      (w.kind == PointKind::read_watch ? 0 : UC_HOOK_MEM_WRITE);
    uc_hook hook = 0;
    uc_hook_add(uc, &hook, types, reinterpret_cast<void*>(access_callback), this, first, w.address + w.length - 1);
    return hook;
}

void CoreTarget::remove_hooks()
{
    if (!any_points()) {
        return;
    }
    for (const auto* points : {&breaks_, &watches_}) {
        for (const Point& p : *points) {
            uc_hook_del(core_.engine(), p.hook);
        }
    }
    if (step_hook_ != 0) {
        uc_hook_del(core_.engine(), std::exchange(step_hook_, 0));
    }
    // Code translated with the hooks would still call into the emulator's hook list.
    forget_translations();
}

void CoreTarget::forget_translation_of(const Point& b)
{
    uc_ctl_remove_cache(core_.engine(), uint64_t{b.address}, uint64_t{b.address} + std::max<uint32_t>(b.length, 1));
}

void CoreTarget::forget_translations()
{
    // Code runs from RAM and the flash. Dropping their translations is cheap where a flush of
    // the whole translation cache is not (the first one takes more than a second).
    for (vboard::Ram* ram : {&board_.axi_sram(), &board_.dtcm()}) {
        uc_ctl_remove_cache(core_.engine(), ram->base(), uint64_t{ram->base()} + ram->size());
    }
    if (const auto* flash = board_.find<vboard::FlashMemory>()) {
        uc_ctl_remove_cache(core_.engine(), flash->base(), uint64_t{flash->base()} + flash->size());
    }
}

std::optional<Hit> CoreTarget::take_hit()
{
    if (!hit_ && pending_watch_) {
        hit_ = pending_watch_;
    }
    pending_watch_.reset();
    return std::exchange(hit_, std::nullopt);
}

void CoreTarget::stop(Hit hit)
{
    // The stop comes before the instruction the hook was called for.
    hit_ = hit;
    uc_emu_stop(core_.engine());
}

void CoreTarget::instruction_begins()
{
    if (pending_watch_ && !hit_) {
        // The access has completed with the instruction before this one.
        stop(*std::exchange(pending_watch_, std::nullopt));
    }
}

void CoreTarget::breakpoint_reached(uint32_t address)
{
    if (hit_) {
        return;
    }
    if (pending_watch_) {
        stop(*std::exchange(pending_watch_, std::nullopt));
        return;
    }
    const auto it =
        std::find_if(breaks_.begin(), breaks_.end(), [address](const Point& b) { return b.address == address; });
    if (it != breaks_.end()) {
        stop(Hit{it->kind, address});
    }
}

void CoreTarget::accessed(bool write, uint32_t address, unsigned size)
{
    if (pending_watch_) {
        return;
    }
    // Stopping inside the access would run the instruction again on resumption: the stop waits
    // for the next instruction.
    for (const Point& w : watches_) {
        if (watches(w.kind, write) && address < w.address + w.length && address + size > w.address) {
            pending_watch_ = Hit{w.kind, std::max(address, w.address)};
            return;
        }
    }
}

}  // namespace emu
