// The Thumb-2 encodings the idle-loop check tells apart: what may change only registers, what
// stores, and what must never be counted instead of run.
#include <gtest/gtest.h>

#include <array>

#include "emu/core/thumb.hpp"

namespace {

using emu::Effect;

// Branches, calls and pop {r4, pc} count as registers_only because the pc and lr they write are
// registers too. The class other also takes in encodings that write no memory, such as mrs, dsb
// and vmul.f32, so it does not mean that memory changes.
TEST(ThumbEffects, EachEncodingIsJudgedByWhatItMayChange)
{
    const struct {
        // The bytes 0x92, 0xE8 read as 0xE892, whose top five bits 11101 mark a 32-bit
        // instruction, so 0x0003 follows as its register list. 0x6813 starts with 01101 and is
        // complete in 16 bits; its two zeros only fill the array.
        std::array<uint8_t, 4> code;  // little-endian halfwords
        Effect effect;
        const char* what;
    } cases[] = {
        {{0x01, 0x28, 0, 0}, Effect::registers_only, "cmp r0, #1"},
        {{0x13, 0x68, 0, 0}, Effect::registers_only, "ldr r3, [r2]"},
        {{0x1C, 0xBF, 0, 0}, Effect::registers_only, "itt ne"},
        {{0x10, 0xBD, 0, 0}, Effect::registers_only, "pop {r4, pc}"},
        {{0xFB, 0xD0, 0, 0}, Effect::registers_only, "beq"},
        {{0x92, 0xE8, 0x03, 0x00}, Effect::registers_only, "ldmia.w r2, {r0, r1}"},
        {{0x00, 0xF0, 0x00, 0xF8}, Effect::registers_only, "bl"},
        {{0xD0, 0xE8, 0x01, 0xF0}, Effect::registers_only, "tbb [r0, r1]"},
        {{0x90, 0xFB, 0xF1, 0xF0}, Effect::registers_only, "sdiv r0, r0, r1"},
        {{0x4F, 0xF0, 0xFF, 0x33}, Effect::registers_only, "mov.w r3, #-1"},
        {{0x13, 0xB5, 0, 0}, Effect::store, "push {r0, r1, r4, lr}"},
        {{0x13, 0x60, 0, 0}, Effect::store, "str r3, [r2]"},
        {{0x01, 0x90, 0, 0}, Effect::store, "str r0, [sp, #4]"},
        {{0x83, 0xE8, 0x03, 0x00}, Effect::store, "stmia.w r3, {r0, r1}"},
        {{0xC0, 0xF8, 0x00, 0x10}, Effect::store, "str.w r1, [r0]"},
        {{0x30, 0xBF, 0, 0}, Effect::other, "wfi"},
        {{0x00, 0xDF, 0, 0}, Effect::other, "svc #0"},
        {{0x72, 0xB6, 0, 0}, Effect::other, "cpsid i"},
        {{0x50, 0xE8, 0x00, 0x0F}, Effect::other, "ldrex r0, [r0]"},
        {{0xEF, 0xF3, 0x10, 0x80}, Effect::other, "mrs r0, primask"},
        {{0xBF, 0xF3, 0x4F, 0x8F}, Effect::other, "dsb sy"},
        {{0x27, 0xEE, 0x07, 0x7A}, Effect::other, "vmul.f32 s14, s14, s14"},
        {{0xF1, 0xEE, 0x10, 0xFA}, Effect::other, "vmrs APSR_nzcv, fpscr"},
    };
    for (const auto& c : cases) {
        // Only the code bytes are passed, without a length or register values, so a load is judged
        // without knowing the address it reads.
        EXPECT_EQ(emu::instruction_effect(c.code.data()), c.effect) << c.what;
    }
}

}  // namespace
