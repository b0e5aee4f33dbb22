// Idle loops: a loop whose pass leaves the core's registers and RAM as they were, and whose only
// bus accesses are reads the board promises will not change for a while (a status flag, the
// pins), repeats exactly until something on the board happens. Its passes can be counted
// instead of run; the instruction count, and so the time, comes out the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "emu/core.hpp"
#include "vboard/board.hpp"

namespace emu {

// The longest pass worth looking for, in blocks and in instructions.
constexpr std::size_t IDLE_PASS_BLOCKS = 64;
constexpr uint64_t IDLE_PASS_INSTRUCTIONS = 4096;

// A loop the core seems to be in, from the blocks it entered last.
struct LoopCandidate {
    uint32_t head = 0;            // the first block of a pass
    uint64_t instructions = 0;    // per pass
    uint64_t into_pass = 0;       // how far the core is into the current pass
    bool stores = false;          // a pass stores (which must find the same values in memory)
};

// The registers a pass must leave as it found them (memory is watched store by store).
using PassState = std::array<uint32_t, 18>;

class LoopFinder {
public:
    // The loop the last blocks repeat, when every instruction of its blocks changes nothing but
    // the core's registers, or stores.
    std::optional<LoopCandidate> find(Core& core, vboard::Board& board);
    // A loop whose passes kept changing things: not offered again for a while.
    void not_idle(const LoopCandidate& loop);

private:
    // Per block (address and size): whether it qualifies, and whether it stores to the stack.
    struct Verdict {
        bool registers_only = false;
        bool stores = false;
    };
    Verdict judge(vboard::Board& board, const BlockEntry& block);
    std::optional<LoopCandidate> candidate(Core& core, vboard::Board& board, std::size_t period);
    std::unordered_map<uint64_t, Verdict> verdicts_;
    static constexpr std::size_t NOT_IDLE_KEPT = 256;
    std::unordered_set<uint64_t> not_idle_;  // head address and pass length
};

PassState pass_state(const Core& core);

}  // namespace emu
