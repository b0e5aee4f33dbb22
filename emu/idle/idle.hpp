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
#include <vector>

#include "emu/core/core.hpp"
#include "emu/core/cycle_timeline.hpp"
#include "emu/idle/stall.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

// The longest pass worth looking for, in blocks and in instructions.
constexpr std::size_t IDLE_PASS_BLOCKS = 64;
constexpr uint64_t IDLE_PASS_INSTRUCTIONS = 4096;

// A loop the core seems to be in, from the blocks it entered last.
struct LoopCandidate {
    uint32_t head = 0;          // the first block of a pass
    uint64_t instructions = 0;  // per pass
    uint64_t into_pass = 0;     // how far the core is into the current pass
    bool stores = false;        // a pass stores (which must find the same values in memory)
};

// The registers a pass must leave as it found them (memory is watched store by store).
using PassState = std::array<uint32_t, 18>;

class LoopFinder {
public:
    // The loop the last blocks repeat, when every instruction of its blocks changes nothing but
    // the core's registers, or stores.
    std::optional<LoopCandidate> find(const Core& core, vboard::Board& board);
    // A loop whose passes kept changing things: not offered again for a while.
    void not_idle(const LoopCandidate& loop);

private:
    // Per block (address and size): whether it qualifies, and whether it stores to the stack.
    struct Verdict {
        bool registers_only = false;
        bool stores = false;
    };
    Verdict judge(vboard::Board& board, const BlockEntry& block);
    std::optional<LoopCandidate> candidate(const Core& core, vboard::Board& board, std::size_t period);
    std::unordered_map<uint64_t, Verdict> verdicts_;
    static constexpr std::size_t NOT_IDLE_KEPT = 256;
    std::unordered_set<uint64_t> not_idle_;  // head address and pass length
};

PassState pass_state(const Core& core);

// Finds idle loops as the core runs and counts their passes. The runner tells it about every
// slice and access; it says how long the next slice may be, and how many instructions of passes
// it has counted instead of run.
class IdleSkipper {
public:
    IdleSkipper(Core& core, vboard::Board& board);

    // The slice to run instead of `count` (which ends at the next event or the cap).
    uint64_t limit(uint64_t count);
    void before_slice();
    void before_access(uint32_t address, unsigned width, bool write);
    // After a completed slice of `count` that retired `retired`, with `instructions` retired
    // since power-on: the instructions of the passes counted, for the runner to let pass.
    uint64_t after_slice(uint64_t retired, uint64_t count, uint64_t instructions, const CycleTimeline& timeline);
    // Other code runs now (an exception, a reset): start looking afresh.
    void look_again();
    // On, a loop that can never end is told by `stall` instead of counted. Off while a debugger
    // drives the core: it may change what the loop reads, and the hang is what it looks at.
    void watch_stalls(bool on) { watch_stalls_ = on; }
    [[nodiscard]] const std::optional<Stall>& stall() const { return stall_; }
    // Off while a debugger is connected: a loop that touches nothing of the board but memory may
    // be waiting for the debugger's writes, which no event of the board announces.
    void count_memory_polls(bool on) { count_memory_polls_ = on; }

private:
    // Looking: after every slice, the blocks the core entered last are checked for a loop that
    // only reads. Approaching: the core runs to the start of the loop's next pass. Passing: it
    // runs one pass, which must leave the core as it found it and read only what holds still;
    // then as many whole passes as fit before anything can change are counted.
    enum class Probe : uint8_t { looking, approaching, passing };

    void begin_pass();
    uint64_t end_pass(uint64_t instructions, const CycleTimeline& timeline);
    [[nodiscard]] const BusAccess* single_read() const;
    void remember_fixed_read();
    [[nodiscard]] bool leaves_fixed(uint32_t address, vboard::Picoseconds at);
    vboard::Picoseconds fixed_until(vboard::Picoseconds limit);
    uint64_t count_passes(uint64_t instructions, const CycleTimeline& timeline);
    void trace_reads(uint64_t start, uint64_t passes, const CycleTimeline& timeline);

    Core& core_;
    vboard::Board& board_;
    LoopFinder finder_;
    Probe probe_ = Probe::looking;
    uint64_t look_limit_ = 0;
    LoopCandidate loop_;
    PassState before_pass_{};
    unsigned tries_ = 0;
    bool reaches_event_ = false;                                 // the running slice ends where an event falls due
    vboard::Picoseconds steady_until_ = vboard::STEADY_FOREVER;  // of the running pass's reads
    // A pass that reads one register and comes back to `state` does so whenever it reads one of
    // `values` again (while nothing but its passes runs).
    struct FixedReads {
        uint32_t head = 0;
        uint64_t instructions = 0;
        PassState state{};
        uint32_t address = 0;
        std::vector<uint64_t> values;
    };
    FixedReads fixed_;
    bool watch_stalls_ = true;
    bool count_memory_polls_ = true;
    std::optional<Stall> stall_;
};

}  // namespace emu
