// What the ARMv7-M architecture fixes for every part of the harness: access widths, the Thumb
// state bit, and the EXC_RETURN values a handler returns through.
#pragma once

#include <cstdint>

namespace emu {

// Access widths in bytes.
constexpr unsigned BYTE = 1;
constexpr unsigned HALFWORD = 2;
constexpr unsigned WORD = 4;
constexpr unsigned DOUBLEWORD = 8;  // LDRD/STRD, VLDR.64/VSTR.64
constexpr unsigned WORD_BITS = 32;

// Bit 0 of a branch target or an exception vector: the core runs Thumb code only.
constexpr uint32_t THUMB_BIT = 1;
// xPSR.T: the execution state bit, set whenever the core runs.
constexpr uint32_t XPSR_THUMB = 1U << 24;

// EXC_RETURN: bit 4 clear = extended (FP) frame; bit 3 set = back to thread mode.
constexpr uint32_t EXC_RETURN_HANDLER_MSP = 0xFFFFFFF1;
constexpr uint32_t EXC_RETURN_THREAD_MSP = 0xFFFFFFF9;
constexpr uint32_t EXC_RETURN_BASIC_FRAME = 1U << 4;
// Branching to an EXC_RETURN value ends a handler; the core's PC then lies in this range
// (the value with its Thumb bit cleared).
constexpr uint32_t EXC_RETURN_FIRST = 0xFFFFFFE0;

}  // namespace emu
