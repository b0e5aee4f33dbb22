/*
 * Words the reason an exception entry failed. The vector is tested first; if it is readable, the
 * frame is blamed by elimination, without a test, so this makes sense only after an entry has
 * failed.
 */
#include "emu/core/entry_failure.hpp"

#include "emu/core/arm.hpp"
#include "vboard/bus/hex.hpp"

namespace emu {

std::string entry_failure(vboard::Board& board, unsigned number, uint32_t vector_table, uint32_t sp)
{
    const uint32_t vector = vector_table + number * WORD;
    const std::string exception = "exception " + std::to_string(number);
    if (board.readable(vector, WORD) == nullptr) {
        return exception + " cannot be entered: its vector at " + vboard::hex(vector) + " (VTOR " +
               vboard::hex(vector_table) + ") is not in RAM";
    }
    return exception + " cannot be entered: its frame below SP " + vboard::hex(sp) + " is not in RAM";
}

}  // namespace emu
