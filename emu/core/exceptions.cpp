/*
 * Stacks and unstacks exception frames in board memory, moving the core's registers through a
 * local word array. Entry leaves the frame's kind in LR as EXC_RETURN and its alignment in the
 * stacked xPSR; return needs both, with SP back at the frame's lowest word, to undo the entry
 * exactly.
 */
#include "emu/core/exceptions.hpp"

#include <array>
#include <cstring>

#include "emu/core/arm.hpp"

namespace emu {

namespace {

constexpr uint32_t FRAME_ALIGNMENT = 8;
constexpr uint32_t BASIC_FRAME_WORDS = 8;      // R0-R3, R12, LR, return address, xPSR
// The reserved word makes this 104 bytes, a multiple of 8, so an extended frame keeps the stack
// aligned too.
constexpr uint32_t EXTENDED_FRAME_WORDS = 26;  // and S0-S15, FPSCR, one reserved word
constexpr unsigned FP_FRAME_FIRST = 8;
constexpr unsigned FP_REGISTERS = 16;
constexpr unsigned FPSCR_WORD = FP_FRAME_FIRST + FP_REGISTERS;

constexpr unsigned R0_WORD = 0, R1_WORD = 1, R2_WORD = 2, R3_WORD = 3;
constexpr unsigned R12_WORD = 4, LR_WORD = 5, RETURN_ADDRESS_WORD = 6, XPSR_WORD = 7;

// xPSR bit 9 in the stacked value: the frame was moved down by one word to align it.
constexpr uint32_t XPSR_STACK_ALIGNED = 1U << 9;
constexpr uint32_t XPSR_EXCEPTION_NUMBER = 0x1FF;
constexpr uint32_t CONTROL_FPCA = 1U << 2;

using Frame = std::array<uint32_t, EXTENDED_FRAME_WORDS>;

uint8_t* frame_memory(vboard::Board& board, uint32_t address, uint32_t words)
{
    return board.memory(address, static_cast<std::size_t>(words) * WORD);
}

}  // namespace

bool exception_enter(Core& core, vboard::Board& board, unsigned number, uint32_t vector_table, bool from_handler)
{
    const bool fp_context = (core.get(Reg::control) & CONTROL_FPCA) != 0;
    const uint32_t words = fp_context ? EXTENDED_FRAME_WORDS : BASIC_FRAME_WORDS;
    const uint32_t sp = core.get(Reg::sp);
    const bool realign = (sp % FRAME_ALIGNMENT) != 0;
    // Round down first, then make room: with SP 0x20001004 and a basic frame, 0x20001000 - 32
    // gives 0x20000FE0, and the skipped word is recorded in the stacked xPSR.
    const uint32_t frame_at = (sp & ~(FRAME_ALIGNMENT - 1U)) - words * WORD;
    uint8_t* frame_bytes = frame_memory(board, frame_at, words);
    const uint8_t* vector = board.readable(vector_table + number * WORD, WORD);
    // Both lookups come before the first write, so a refused entry leaves the registers and the
    // stack as they were.
    if (frame_bytes == nullptr || vector == nullptr) {
        return false;
    }

    Frame frame{};
    frame[R0_WORD] = core.get(Reg::r0);
    frame[R1_WORD] = core.get(Reg::r1);
    frame[R2_WORD] = core.get(Reg::r2);
    frame[R3_WORD] = core.get(Reg::r3);
    frame[R12_WORD] = core.get(Reg::r12);
    frame[LR_WORD] = core.get(Reg::lr);
    // The Thumb state travels in the stacked xPSR, not in bit 0 of the address.
    frame[RETURN_ADDRESS_WORD] = core.get(Reg::pc) & ~THUMB_BIT;
    frame[XPSR_WORD] = (core.get(Reg::xpsr) | XPSR_THUMB) | (realign ? XPSR_STACK_ALIGNED : 0U);
    if (fp_context) {
        for (unsigned i = 0; i < FP_REGISTERS; ++i) {
            frame[FP_FRAME_FIRST + i] = core.get_s(i);
        }
        frame[FPSCR_WORD] = core.get(Reg::fpscr);
    }
    std::memcpy(frame_bytes, frame.data(), words * WORD);

    uint32_t handler = 0;
    std::memcpy(&handler, vector, WORD);
    uint32_t exc_return = from_handler ? EXC_RETURN_HANDLER_MSP : EXC_RETURN_THREAD_MSP;
    if (fp_context) {
        // This bit clear tells exception_return to pop 26 words instead of 8.
        exc_return &= ~EXC_RETURN_BASIC_FRAME;
    }
    // SP, LR, CONTROL and PC change only now, since the frame and the FP decision needed their old
    // values.
    core.set(Reg::sp, frame_at);
    core.set(Reg::lr, exc_return);
    // A handler starts without an FP context of its own.
    core.set(Reg::control, core.get(Reg::control) & ~CONTROL_FPCA);
    core.set(Reg::pc, handler);
    return true;
}

bool exception_return(Core& core, vboard::Board& board, uint32_t pc)
{
    // Bit 0 may have been dropped when the value was branched to as an address, so it is put back.
    const uint32_t exc_return = pc | THUMB_BIT;
    const bool fp_context = (exc_return & EXC_RETURN_BASIC_FRAME) == 0;
    const uint32_t words = fp_context ? EXTENDED_FRAME_WORDS : BASIC_FRAME_WORDS;
    const uint32_t frame_at = core.get(Reg::sp);
    const uint8_t* frame_bytes = frame_memory(board, frame_at, words);
    if (frame_bytes == nullptr) {
        return false;
    }
    Frame frame{};
    std::memcpy(frame.data(), frame_bytes, words * WORD);

    core.set(Reg::r0, frame[R0_WORD]);
    core.set(Reg::r1, frame[R1_WORD]);
    core.set(Reg::r2, frame[R2_WORD]);
    core.set(Reg::r3, frame[R3_WORD]);
    core.set(Reg::r12, frame[R12_WORD]);
    core.set(Reg::lr, frame[LR_WORD]);
    if (fp_context) {
        for (unsigned i = 0; i < FP_REGISTERS; ++i) {
            core.set_s(i, frame[FP_FRAME_FIRST + i]);
        }
        core.set(Reg::fpscr, frame[FPSCR_WORD]);
    }
    const uint32_t stacked_xpsr = frame[XPSR_WORD];
    const uint32_t padding = (stacked_xpsr & XPSR_STACK_ALIGNED) != 0 ? WORD : 0U;
    // Undoes the entry's rounding: 0x20000FE0 + 32 + 4 is 0x20001004 again.
    core.set(Reg::sp, frame_at + words * WORD + padding);
    core.set(Reg::xpsr, stacked_xpsr & ~(XPSR_STACK_ALIGNED | XPSR_EXCEPTION_NUMBER));
    const uint32_t control = core.get(Reg::control);
    // Brings back the FP state of the interrupted code, so a later exception stacks its FP
    // registers again if it had any.
    core.set(Reg::control, fp_context ? (control | CONTROL_FPCA) : (control & ~CONTROL_FPCA));
    core.set(Reg::pc, frame[RETURN_ADDRESS_WORD]);
    return true;
}

}  // namespace emu
