/*
 * Recognises a loop from the blocks the core entered last and decides whether its code is simple
 * enough to be an idle pass. The search tries one repeat distance after another; each that fits is
 * measured in instructions and its blocks are judged by decoding them. Verdicts per block and
 * loops reported as not idle are remembered between searches. The register snapshot is separate:
 * taken before and after a pass, it shows whether the pass left the registers alone.
 */
#include "emu/idle.hpp"

#include "emu/thumb.hpp"

namespace emu {

namespace {

constexpr unsigned HALFWORD = 2;
constexpr unsigned WORD = 4;

bool same_block(const BlockEntry& a, const BlockEntry& b) { return a.address == b.address && a.size == b.size; }

// Whether the last `span` blocks repeat with this period.
bool repeats_over(const Core& core, std::size_t period, std::size_t span)
{
    // Without span entries of history there is nothing to compare, so a young core has no loop
    // yet.
    if (span > core.blocks_entered()) {
        return false;
    }
    // With period 2 and span 4 this compares entries 0 with 2 and 1 with 3.
    for (std::size_t i = 0; i + period < span; ++i) {
        if (!same_block(core.recent_block(i), core.recent_block(i + period))) {
            return false;
        }
    }
    return true;
}

// The low part must fit in 32 bits, or it would run into the address.
uint64_t key_of(uint32_t address, uint64_t low) { return (static_cast<uint64_t>(address) << 32U) | low; }

// With pc and xpsr in the list, equal snapshots also mean the same place and the same flags.
constexpr Reg PASS_REGISTERS[] = {Reg::r0, Reg::r1, Reg::r2,  Reg::r3,  Reg::r4, Reg::r5,  Reg::r6,
                                  Reg::r7, Reg::r8, Reg::r9,  Reg::r10, Reg::r11, Reg::r12, Reg::sp,
                                  Reg::lr, Reg::pc, Reg::xpsr, Reg::primask};
static_assert(std::size(PASS_REGISTERS) == std::tuple_size_v<PassState>);

}  // namespace

LoopFinder::Verdict LoopFinder::judge(vboard::Board& board, const BlockEntry& block)
{
    const uint64_t key = key_of(block.address, block.size);
    if (auto it = verdicts_.find(key); it != verdicts_.end()) {
        return it->second;
    }
    Verdict verdict;
    const uint8_t* code = board.memory(block.address, block.size);
    // Code the board gives no pointer for keeps the default verdict, which disqualifies the block.
    if (code != nullptr) {
        verdict.registers_only = true;
        for (uint32_t at = 0; at + HALFWORD <= block.size && verdict.registers_only;) {
            const uint16_t first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8U));
            const uint32_t length = is_wide(first) ? WORD : HALFWORD;
            // A wide instruction cut off by the block's end cannot be decoded whole: in a 6-byte
            // block, one starting at offset 4 would need 8.
            if (at + length > block.size) {
                verdict.registers_only = false;
                break;
            }
            switch (instruction_effect(code + at)) {
            case Effect::registers_only: break;
            case Effect::store: verdict.stores = true; break;
            case Effect::other: verdict.registers_only = false; break;
            }
            at += length;
        }
    }
    verdicts_.emplace(key, verdict);
    return verdict;
}

std::optional<LoopCandidate> LoopFinder::find(Core& core, vboard::Board& board)
{
    // A pass starts at the latest block and ends where that block comes again: the nearest
    // such place first, then farther ones (an inner loop that is not idle inside an outer one
    // that is), but never a mere repetition of a nearer one.
    const BlockEntry& head = core.recent_block(0);
    std::size_t nearest = 0;
    for (std::size_t period = 1; period <= IDLE_PASS_BLOCKS; ++period) {
        if (!same_block(core.recent_block(period), head) || !repeats_over(core, period, 2 * period)) {
            continue;
        }
        // With nearest 2, period 4 is skipped if the last 8 blocks all repeat by 2. For blocks A A
        // B A A B, nearest is 1 but period 3 is still tried.
        if (nearest != 0 && period % nearest == 0 && repeats_over(core, nearest, 2 * period)) {
            continue;
        }
        nearest = nearest == 0 ? period : nearest;
        if (std::optional<LoopCandidate> loop = candidate(core, board, period)) {
            return loop;
        }
    }
    return std::nullopt;
}

std::optional<LoopCandidate> LoopFinder::candidate(Core& core, vboard::Board& board, std::size_t period)
{
    const BlockEntry& head = core.recent_block(0);
    // Entries at counts 1000 and 988 give 12 instructions per pass; a core now at 1005 is 5 into
    // the next one.
    const uint64_t instructions = head.executed - core.recent_block(period).executed;
    LoopCandidate loop{head.address, instructions, core.executed() - head.executed, false};
    if (instructions == 0 || instructions > IDLE_PASS_INSTRUCTIONS || loop.into_pass >= instructions ||
        not_idle_.count(key_of(head.address, instructions)) != 0) {
        return std::nullopt;
    }
    // Entries 1 to period are one whole pass; entry 0 is the same block as entry period.
    for (std::size_t i = 1; i <= period; ++i) {
        const Verdict v = judge(board, core.recent_block(i));
        if (!v.registers_only) {
            return std::nullopt;
        }
        loop.stores = loop.stores || v.stores;
    }
    return loop;
}

void LoopFinder::not_idle(const LoopCandidate& loop)
{
    // Bounds the set by forgetting everything, after which earlier loops may be offered again.
    if (not_idle_.size() >= NOT_IDLE_KEPT) {
        not_idle_.clear();
    }
    not_idle_.insert(key_of(loop.head, loop.instructions));
}

PassState pass_state(const Core& core)
{
    PassState state{};
    for (std::size_t i = 0; i < std::size(PASS_REGISTERS); ++i) {
        state[i] = core.get(PASS_REGISTERS[i]);
    }
    return state;
}

}  // namespace emu
