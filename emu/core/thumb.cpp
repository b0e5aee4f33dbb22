#include "emu/core/thumb.hpp"

namespace emu {

namespace {

constexpr uint16_t NOP = 0xBF00;

uint16_t halfword(const uint8_t* code) { return static_cast<uint16_t>(code[0] | (code[1] << 8U)); }

// Miscellaneous 16-bit instructions, 0b1011xxxx.
Effect misc_narrow(uint16_t hw)
{
    switch ((hw >> 8U) & 0xFU) {
    case 0x0:  // ADD/SUB SP, #imm
    case 0x1:
    case 0x3:
    case 0x9:
    case 0xB:  // CBZ, CBNZ
    case 0x2:  // SXTH, SXTB, UXTH, UXTB
    case 0xC:
    case 0xD:  // POP
        return Effect::registers_only;
    case 0x4:
    case 0x5:  // PUSH
        return Effect::store;
    case 0xA:  // REV, REV16, REVSH (0b10 is HLT)
        return ((hw >> 6U) & 3U) == 2U ? Effect::other : Effect::registers_only;
    case 0xF:  // IT, or a hint: only NOP is harmless
        return ((hw & 0xFU) != 0 || hw == NOP) ? Effect::registers_only : Effect::other;
    default:  // CPS, BKPT, ...
        return Effect::other;
    }
}

Effect narrow(uint16_t hw)
{
    const bool load = (hw & (1U << 11U)) != 0;
    switch (hw >> 12U) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:  // shifts, add/subtract, MOV/CMP/ADD/SUB #imm8
        return Effect::registers_only;
    case 0x4:  // data processing, special data and branch exchange, LDR literal
        return Effect::registers_only;
    case 0x5:  // register offset: STR, STRH, STRB are the first three
        return ((hw >> 9U) & 7U) <= 2U ? Effect::store : Effect::registers_only;
    case 0x6:
    case 0x7:
    case 0x8:  // immediate offset
    case 0x9:  // SP-relative
        return load ? Effect::registers_only : Effect::store;
    case 0xA:  // ADR, ADD Rd, SP, #imm
        return Effect::registers_only;
    case 0xB:
        return misc_narrow(hw);
    case 0xC:  // STM, LDM
        return load ? Effect::registers_only : Effect::store;
    case 0xD: {  // B<c>, UDF, SVC
        const uint32_t cond = (hw >> 8U) & 0xFU;
        return cond >= 0xEU ? Effect::other : Effect::registers_only;
    }
    default:  // 0xE: B
        return Effect::registers_only;
    }
}

// 0b11101: load/store multiple, dual, exclusive, table branch; data processing (shifted register);
// coprocessor and floating point.
Effect wide_11101(uint16_t hw1, uint16_t hw2)
{
    const uint32_t group = (hw1 >> 9U) & 3U;
    if (group == 1U) {
        return Effect::registers_only;
    }
    if (group != 0U) {
        return Effect::other;
    }
    const bool load = (hw1 & (1U << 4U)) != 0;
    if ((hw1 & (1U << 6U)) == 0) {  // LDM/STM (IA or DB); RFE and SRS otherwise
        const uint32_t op = (hw1 >> 7U) & 3U;
        if (op == 0U || op == 3U) {
            return Effect::other;
        }
        return load ? Effect::registers_only : Effect::store;
    }
    const bool pre = (hw1 & (1U << 8U)) != 0;
    const bool writeback = (hw1 & (1U << 5U)) != 0;
    if (!pre && !writeback) {  // exclusives, and TBB/TBH
        const bool table_branch = (hw1 & 0xFFF0U) == 0xE8D0U && ((hw2 >> 4U) & 0xFU) <= 1U;
        return table_branch ? Effect::registers_only : Effect::other;
    }
    return load ? Effect::registers_only : Effect::store;  // LDRD, STRD
}

// 0b11110: data processing (immediate) and branches, with the system instructions among them.
Effect wide_11110(uint16_t hw1, uint16_t hw2)
{
    if ((hw2 & 0x8000U) == 0) {
        return Effect::registers_only;
    }
    const uint32_t op = (hw2 >> 12U) & 7U;
    if ((op & 1U) != 0) {  // B.W, BL
        return Effect::registers_only;
    }
    if ((op & 4U) != 0) {  // BLX to ARM code: the M profile has none
        return Effect::other;
    }
    // B<c>.W, unless the condition field says MSR, MRS, a hint, a barrier or UDF.
    return ((hw1 >> 7U) & 7U) == 7U ? Effect::other : Effect::registers_only;
}

// 0b11111: load/store single, data processing (register), multiplies and divides; coprocessor.
Effect wide_11111(uint16_t hw1)
{
    if (((hw1 >> 9U) & 3U) == 0U) {
        if ((hw1 & (1U << 4U)) != 0) {
            return Effect::registers_only;
        }
        return (hw1 & (1U << 8U)) != 0 ? Effect::other : Effect::store;
    }
    const uint32_t top = hw1 >> 8U;
    return (top == 0xFAU || top == 0xFBU) ? Effect::registers_only : Effect::other;
}

}  // namespace

Effect instruction_effect(const uint8_t* code)
{
    const uint16_t hw1 = halfword(code);
    if (!is_wide(hw1)) {
        return narrow(hw1);
    }
    const uint16_t hw2 = halfword(code + 2);
    switch (hw1 >> 11U) {
    case 0x1DU:
        return wide_11101(hw1, hw2);
    case 0x1EU:
        return wide_11110(hw1, hw2);
    default:
        return wide_11111(hw1);
    }
}

}  // namespace emu
