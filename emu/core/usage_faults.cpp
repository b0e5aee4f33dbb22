#include "emu/core/usage_faults.hpp"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>

#include "emu/core/arm.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/machine/address_map.hpp"

namespace emu {

namespace {

constexpr unsigned REGISTERS = 16;
constexpr uint16_t REGISTER_FIELD = 0xF;

// SDIV 1111 1011 1001 Rn, UDIV 1111 1011 1011 Rn; then 1111 Rd 1111 Rm.
constexpr uint16_t DIVIDE_MASK = 0xFFD0;
constexpr uint16_t DIVIDE = 0xFB90;
constexpr uint16_t DIVIDE_SECOND_MASK = 0xF0F0;
constexpr uint16_t DIVIDE_SECOND = 0xF0F0;

// The coprocessor space: 111x 11xx in the first halfword; CP10 and CP11 (101x) in bits 11:9 of
// the second.
constexpr uint16_t COPROCESSOR_MASK = 0xEC00;
constexpr uint16_t COPROCESSOR = 0xEC00;
constexpr uint16_t COPROCESSOR_NUMBER_MASK = 0x0E00;
constexpr uint16_t CP10_CP11 = 0x0A00;
constexpr uint32_t WIDE_INSTRUCTION = 4;

constexpr int REGISTER_IDS[REGISTERS] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                         UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                         UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

void on_divide(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user)
{
    static_cast<UsageFaults*>(user)->before_divide(static_cast<uint32_t>(address));
}

void on_memory(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int size, int64_t /*value*/, void* user)
{
    static_cast<UsageFaults*>(user)->memory_access(address, size);
}

void on_instruction(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user)
{
    static_cast<UsageFaults*>(user)->before_instruction(static_cast<uint32_t>(address), size);
}

void remove_hooks(uc_engine* uc, std::vector<std::size_t>& hooks)
{
    for (std::size_t hook : hooks) {
        uc_hook_del(uc, hook);
    }
    hooks.clear();
}

}  // namespace

bool is_divide(uint16_t first, uint16_t second)
{
    return (first & DIVIDE_MASK) == DIVIDE && (second & DIVIDE_SECOND_MASK) == DIVIDE_SECOND;
}

bool is_floating_point(uint16_t first, uint16_t second)
{
    return (first & COPROCESSOR_MASK) == COPROCESSOR && (second & COPROCESSOR_NUMBER_MASK) == CP10_CP11;
}

UsageFaults::UsageFaults(uc_struct* uc, vboard::Board& board)
    : uc_(uc),
      ccr_(&board.get<vboard::Scb>().stored(vboard::SCB_CCR)),
      cpacr_(&board.get<vboard::Scb>().stored(vboard::SCB_CPACR))
{
}

void UsageFaults::watch(const Image& image)
{
    for (const Segment& s : image.segments) {
        for (std::size_t at = 0; at + 2 * HALFWORD <= s.bytes.size(); at += HALFWORD) {
            uint16_t half[2] = {};
            std::memcpy(half, s.bytes.data() + at, sizeof half);
            // A match inside data or across two instructions is never executed as one: its
            // hook never runs.
            if (is_divide(half[0], half[1])) {
                divides_.push_back(static_cast<uint32_t>(s.load_address + at));
            }
        }
    }
}

bool UsageFaults::trap_bits_changed() const
{
    // A bit cleared leaves its hooks in for now (they look at the bit themselves): only a bit
    // set without its hooks needs the core back.
    const bool divide_trap = (ccr() & CCR_DIV_0_TRP) != 0;
    const bool unaligned_trap = (ccr() & CCR_UNALIGN_TRP) != 0;
    return (divide_trap && !divides_watched_) || (unaligned_trap && !unaligned_watched_) ||
           fpu_off() != !fpu_hooks_.empty();
}

void UsageFaults::follow_trap_bits(vboard::Picoseconds now)
{
    const bool divide_trap = (ccr() & CCR_DIV_0_TRP) != 0;
    const bool unaligned_trap = (ccr() & CCR_UNALIGN_TRP) != 0;
    if (divide_trap || unaligned_trap) {
        last_trap_set_ = now;
    }
    if (divide_trap && !divides_watched_) {
        hook_divides();
    }
    if (unaligned_trap && !unaligned_watched_) {
        hook_memory();
    }
    // Hooks come out only once both bits have stayed clear a while, so that an image toggling
    // them costs one change of hooks per HOOKS_KEPT_CLEAR, not one per toggle. Code translated
    // with a hook that is gone no longer calls it.
    const bool watching = divides_watched_ || unaligned_watched_;
    if (!divide_trap && !unaligned_trap && watching && now - last_trap_set_ >= HOOKS_KEPT_CLEAR) {
        remove_hooks(uc_, divide_hooks_);
        remove_hooks(uc_, memory_hooks_);
        divides_watched_ = false;
        unaligned_watched_ = false;
    }
    follow_fpu_access();
}

void UsageFaults::hook_divides()
{
    for (uint32_t address : divides_) {
        uc_hook hook = 0;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_divide), this, address, address) ==
            UC_ERR_OK) {
            divide_hooks_.push_back(hook);
        }
        // A code hook is built into the code as it is translated: only the code around the
        // divide is translated again (flushing all of it costs a gigabyte and milliseconds).
        uc_ctl_remove_cache(uc_, static_cast<uint64_t>(address), static_cast<uint64_t>(address) + 2 * HALFWORD);
    }
    divides_watched_ = true;  // an image without divides is watched with no hook at all
}

void UsageFaults::hook_memory()
{
    // A memory hook is looked up at every access, in code translated before it too.
    uc_hook hook = 0;
    if (uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_memory), this, 1, 0) ==
        UC_ERR_OK) {
        memory_hooks_.push_back(hook);
    }
    unaligned_watched_ = true;
}

void UsageFaults::follow_fpu_access()
{
    if (fpu_off() && fpu_hooks_.empty()) {
        uc_hook hook = 0;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), this, vboard::AXI_SRAM_BASE,
                        vboard::AXI_SRAM_BASE + vboard::AXI_SRAM_SIZE - 1U) == UC_ERR_OK) {
            fpu_hooks_.push_back(hook);
        }
        // Code translated before the hook (before a system reset) would go on without it.
        retranslate_watched_code();
    } else if (!fpu_off() && !fpu_hooks_.empty()) {
        remove_hooks(uc_, fpu_hooks_);
        // The code translated with the hook (start-up's first blocks) would keep paying for it.
        retranslate_watched_code();
    }
}

// Only the hooked range is dropped: a flush of all translated code resets the translator's whole
// code buffer, which touches all of its gigabyte and keeps it resident for the rest of the run.
void UsageFaults::retranslate_watched_code()
{
    uc_ctl_remove_cache(uc_, static_cast<uint64_t>(vboard::AXI_SRAM_BASE),
                        static_cast<uint64_t>(vboard::AXI_SRAM_BASE) + vboard::AXI_SRAM_SIZE);
}

// Runs before the instruction: on the M7 it raises NOCP instead of running.
void UsageFaults::before_instruction(uint32_t address, uint32_t size)
{
    uint16_t half[2] = {};
    if (size != WIDE_INSTRUCTION || !fpu_off() || uc_mem_read(uc_, address, half, sizeof half) != UC_ERR_OK ||
        !is_floating_point(half[0], half[1])) {
        return;
    }
    fault("floating-point instruction at " + vboard::hex(address) + " with the FPU not enabled (CPACR)");
}

// Runs before the instruction; a fault stops the core there, so the division does not happen.
void UsageFaults::before_divide(uint32_t address)
{
    uint16_t half[2] = {};
    if ((ccr() & CCR_DIV_0_TRP) == 0 || uc_mem_read(uc_, address, half, sizeof half) != UC_ERR_OK ||
        !is_divide(half[0], half[1])) {
        return;
    }
    uint32_t divisor = 0;
    uc_reg_read(uc_, REGISTER_IDS[half[1] & REGISTER_FIELD], &divisor);
    if (divisor == 0) {
        fault("UsageFault (division by zero, CCR.DIV_0_TRP) at " + vboard::hex(address));
    }
}

// Runs at the access; the instruction completes, and the core stops after it.
void UsageFaults::memory_access(uint64_t address, int size)
{
    if (size > 1 && (address % static_cast<uint64_t>(size)) != 0 && (ccr() & CCR_UNALIGN_TRP) != 0) {
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        fault("UsageFault (unaligned " + std::to_string(size) + "-byte access at " + vboard::hex(address) +
              ", CCR.UNALIGN_TRP) at " + vboard::hex(pc));
    }
}

void UsageFaults::fault(const std::string& why)
{
    if (!fault_) {
        fault_ = why;
    }
    uc_emu_stop(uc_);
}

std::optional<std::string> UsageFaults::take()
{
    std::optional<std::string> taken;
    taken.swap(fault_);
    return taken;
}

}  // namespace emu
