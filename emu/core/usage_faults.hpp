// Two of the Cortex-M7's usage faults that the emulator does not raise: a division by zero while
// CCR.DIV_0_TRP is set, and an unaligned halfword or word access while CCR.UNALIGN_TRP is set
// (LDRD, STRD, LDM and STM included). Both are watched only while their trap bit is set, so that
// an image that never sets them (this firmware) runs at full speed: code hooks on the image's
// SDIV and UDIV instructions alone, and a memory hook, which slows every load and store.
//
// Not raised: an unaligned LDRD, STRD, LDM or STM with UNALIGN_TRP clear, which faults on the M7
// whatever the bit. Hooks on those instructions, always on, made the emulated boot 25 times
// slower (some sit in the hottest copy and fill loops); even the nine on the divides made it
// twice as slow.
//
// A floating-point instruction while CPACR does not grant full access to CP10 and CP11 (NOCP):
// watched by a code hook over AXI SRAM, where the image runs, which is in place only while the FPU is off (from
// reset up to the start-up code's first instructions), so the running firmware pays nothing.
//
// A write that sets a trap bit ends its slice after its instruction (the runner asks
// `trap_bits_changed` at every access), and the hooks follow the bits before the next slice, so
// a trap takes effect from the very next instruction. A bit cleared takes effect at once too (the
// hooks look at it), but its hooks stay in until the bits have stayed clear for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/image/image.hpp"
#include "vboard/bus/board.hpp"

struct uc_struct;

namespace emu {

constexpr uint32_t CCR_UNALIGN_TRP = 1U << 3;
constexpr uint32_t CCR_DIV_0_TRP = 1U << 4;
constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFU << 20;
// How long the hooks stay in after both trap bits were last seen clear: changing them costs a
// flush of the translated code, so an image that toggles the bits pays that at most this often.
constexpr vboard::Picoseconds HOOKS_KEPT_CLEAR = 10 * vboard::PS_PER_MS;

class UsageFaults {
public:
    UsageFaults(uc_struct* uc, vboard::Board& board);
    UsageFaults(const UsageFaults&) = delete;
    UsageFaults& operator=(const UsageFaults&) = delete;

    // Finds the image's SDIV and UDIV instructions, for the hooks while DIV_0_TRP is set.
    void watch(const Image& image);
    // Off: no FPU watch (while a debugger drives the core, whose handshake it held up).
    void watch_fpu(bool on) { fpu_watched_ = on; }
    // Whether the trap bits differ from what the hooks follow.
    [[nodiscard]] bool trap_bits_changed() const;
    // After a slice, at virtual time `now`: hooks in for a bit that is set; out once both bits
    // have stayed clear for HOOKS_KEPT_CLEAR.
    void follow_trap_bits(vboard::Picoseconds now);
    // After a slice: the fault that ended it, in one line, once.
    std::optional<std::string> take();

    // For the hooks.
    void before_divide(uint32_t address);
    void memory_access(uint64_t address, int size);
    void before_instruction(uint32_t address, uint32_t size);

private:
    void fault(const std::string& why);
    void hook_divides();
    void hook_memory();
    [[nodiscard]] uint32_t ccr() const { return *ccr_; }
    [[nodiscard]] bool fpu_off() const
    {
        return fpu_watched_ && (*cpacr_ & CPACR_CP10_CP11_FULL) != CPACR_CP10_CP11_FULL;
    }
    void follow_fpu_access();
    void retranslate_watched_code();

    uc_struct* uc_;
    const uint32_t* ccr_;
    const uint32_t* cpacr_;
    std::vector<std::size_t> fpu_hooks_;
    bool fpu_watched_ = true;
    std::vector<uint32_t> divides_;
    std::vector<std::size_t> divide_hooks_;
    std::vector<std::size_t> memory_hooks_;
    bool divides_watched_ = false;
    bool unaligned_watched_ = false;
    vboard::Picoseconds last_trap_set_ = 0;
    std::optional<std::string> fault_;
};

// SDIV or UDIV (Thumb-2), from its two halfwords.
bool is_divide(uint16_t first, uint16_t second);
// A floating-point instruction (a coprocessor instruction for CP10 or CP11), from its halfwords.
bool is_floating_point(uint16_t first, uint16_t second);

}  // namespace emu
