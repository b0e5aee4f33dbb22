// The run's profile, collected block by block as the core enters its translated blocks: the
// instructions each address retired, and the calls between functions with what each cost,
// callees included. An exception handler is a root of its own: what it costs is not charged to
// the code it interrupted. Passes of an idle loop that were counted instead of run are charged
// as if they had run.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "emu/core/core.hpp"
#include "emu/image/code_map.hpp"
#include "vboard/bus/board.hpp"

namespace emu {

// A call from one function into another, at one call site.
struct CallKey {
    std::size_t caller = 0;  // index into the code map's functions (functions.size(): no symbol)
    uint32_t call_site = 0;  // the address of the call instruction
    std::size_t callee = 0;
    auto operator<=>(const CallKey&) const = default;
};

// The deepest call stack followed in one context. A callee that never returns (it jumps back into
// its caller, which calls it again) leaves a frame per call: past this depth the oldest call is
// taken as ended there, so that the profile's cost stays linear in the run. Deeper than any call
// chain the firmware makes; recursion deeper than this charges its outermost calls to the root.
constexpr std::size_t CALL_DEPTH_MOST = 1024;

struct CallCost {
    uint64_t calls = 0;
    uint64_t inclusive = 0;       // instructions retired in the callee and what it called
    double inclusive_cycles = 0;  // estimated, when the profile has a cycle estimate
};

// A straight run of code as the core ran it: the first `instructions` of a translated block.
struct CodeRun {
    std::vector<uint32_t> instructions;  // their addresses
    std::vector<uint8_t> code;           // their bytes
    uint64_t times = 0;
};

struct Profile {
    std::map<uint32_t, uint64_t> retired;  // per instruction address
    std::map<CallKey, CallCost> calls;
    uint64_t total = 0;
    std::vector<CodeRun> runs;  // what a cycle estimate prices
    // Estimated cycles per instruction address (cycle_estimate.hpp); empty: no estimate.
    std::map<uint32_t, double> cycles;
};

class Profiler : public BlockListener {
public:
    // `board` holds the code the core runs; `code` says whose it is.
    Profiler(vboard::Board& board, const CodeMap& code) : board_(board), code_(code) {}

    // A block is charged, and how the core came to it followed, once it has retired instructions.
    void block_entered(uint32_t address, uint32_t size, uint64_t executed) override;
    void slice_started() { journal_ = Journal{{}, {}, 0, contexts_.back().own}; }
    // The core stopped with `executed` instructions run since it was opened.
    void slice_ended(uint64_t executed) { close_block(executed); }
    // Passes of the loop the last slice ran, counted instead of run: `instructions` of them.
    void idle_counted(uint64_t instructions);
    void exception_entered() { contexts_.emplace_back(); }
    void exception_returned();
    void reset();
    [[nodiscard]] Profile finish();

private:
    struct Block {
        uint32_t address = 0;
        uint32_t end = 0;
        std::vector<uint32_t> instructions;  // their addresses
        std::size_t function = 0;
        bool ends_in_call = false;
        uint64_t full = 0;                     // runs that retired every instruction
        std::map<uint64_t, uint64_t> partial;  // runs that retired fewer (or more): count by count
    };
    struct Frame {
        std::size_t function = 0;
        bool called = false;  // false: the root of its context
        uint32_t call_site = 0;
        uint32_t return_address = 0;
        uint64_t own_at_entry = 0;
    };
    // Thread mode, or one active exception.
    struct Context {
        std::deque<Frame> frames;
        std::unordered_map<uint32_t, unsigned> returns;  // the called frames' return addresses, counted
        bool has_last = false;
        std::size_t last = 0;  // the block that ran last in it
        uint64_t own = 0;      // instructions retired in it
    };
    // What the running slice charged, so that counted passes of it can be charged again.
    struct Journal {
        std::vector<std::pair<std::size_t, uint64_t>> blocks;  // block and instructions
        std::vector<std::pair<CallCost*, uint64_t>> calls;     // call and inclusive cost
        uint64_t instructions = 0;
        uint64_t own_at_start = 0;  // of the context it ran in
    };

    std::size_t block_at(uint32_t address, uint32_t size);
    void add_runs(const Block& block, std::vector<CodeRun>& runs) const;
    Block decode(uint32_t address, uint32_t size) const;
    void close_block(uint64_t executed);
    void follow(std::size_t block);
    bool returned_to(Context& context, uint32_t address);
    bool jumped_back_to(Context& context, std::size_t function);
    void call(Context& context, std::size_t callee, uint32_t call_site, uint32_t return_address);
    void leave(Context& context);
    void end_oldest_call(Context& context);
    static void forget_return(Context& context, uint32_t return_address);
    void charge_call(std::size_t caller, const Frame& frame, uint64_t own);
    void close_context(Context& context);
    static void charge(Block& block, uint64_t instructions, uint64_t times);

    vboard::Board& board_;
    const CodeMap& code_;
    std::unordered_map<uint64_t, std::size_t> block_index_;
    std::vector<Block> blocks_;
    std::vector<Context> contexts_{1};
    std::map<CallKey, CallCost> calls_;
    bool open_ = false;
    std::size_t open_block_ = 0;
    uint64_t open_since_ = 0;
    Journal journal_;
    uint64_t total_ = 0;
};

}  // namespace emu
