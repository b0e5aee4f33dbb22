#include "emu/idle/idle.hpp"

#include "emu/core/arm.hpp"
#include "emu/core/thumb.hpp"
#include "vboard/cortex_m7/nvic.hpp"
#include "vboard/cortex_m7/systick.hpp"

#include <algorithm>

namespace emu {

namespace {

// Whether an exception could end a pass that touches nothing of the board: SysTick interrupting,
// or an interrupt line enabled, with PRIMASK open.
bool exception_could_come(const Core& core, vboard::Board& board)
{
    if (core.get(Reg::primask) != 0) {
        return false;
    }
    constexpr uint32_t interrupting = vboard::SYST_CSR_ENABLE | vboard::SYST_CSR_TICKINT;
    if ((board.get<vboard::SysTick>().peek(vboard::SYST_CSR) & interrupting) == interrupting) {
        return true;
    }
    const auto& nvic = board.get<vboard::Nvic>();
    for (unsigned irq = 0; irq < vboard::NVIC_IRQ_COUNT; ++irq) {
        if (nvic.enabled(irq)) {
            return true;
        }
    }
    return false;
}

// After the core comes back from other code, slices start short and double, so that a loop is
// seen soon after it is entered; a loop that keeps failing its check is not tried again at once.
constexpr uint64_t LOOK_FIRST = 128;
constexpr uint64_t LOOK_LAST = 1U << 20U;
constexpr unsigned PASSES_TRIED = 3;
// How far one count of idle passes reaches when the board has nothing due.
constexpr vboard::Picoseconds IDLE_REACH = 1 * vboard::PS_PER_S;

bool same_block(const BlockEntry& a, const BlockEntry& b) { return a.address == b.address && a.size == b.size; }

// Whether the last `span` blocks repeat with this period.
bool repeats_over(const Core& core, std::size_t period, std::size_t span)
{
    if (span > core.blocks_entered()) {
        return false;
    }
    for (std::size_t i = 0; i + period < span; ++i) {
        if (!same_block(core.recent_block(i), core.recent_block(i + period))) {
            return false;
        }
    }
    return true;
}

uint64_t key_of(uint32_t address, uint64_t low) { return (static_cast<uint64_t>(address) << 32U) | low; }

constexpr Reg PASS_REGISTERS[] = {Reg::r0,  Reg::r1, Reg::r2, Reg::r3, Reg::r4,   Reg::r5,
                                  Reg::r6,  Reg::r7, Reg::r8, Reg::r9, Reg::r10,  Reg::r11,
                                  Reg::r12, Reg::sp, Reg::lr, Reg::pc, Reg::xpsr, Reg::primask};
static_assert(std::size(PASS_REGISTERS) == std::tuple_size_v<PassState>);

}  // namespace

LoopFinder::Verdict LoopFinder::judge(vboard::Board& board, const BlockEntry& block)
{
    const uint64_t key = key_of(block.address, block.size);
    if (auto it = verdicts_.find(key); it != verdicts_.end()) {
        return it->second;
    }
    Verdict verdict;
    const uint8_t* code = board.readable(block.address, block.size);
    if (code != nullptr) {
        verdict.registers_only = true;
        for (uint32_t at = 0; at + HALFWORD <= block.size && verdict.registers_only;) {
            const uint16_t first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8U));
            const uint32_t length = is_wide(first) ? WORD : HALFWORD;
            if (at + length > block.size) {
                verdict.registers_only = false;
                break;
            }
            switch (instruction_effect(code + at)) {
            case Effect::registers_only:
                break;
            case Effect::store:
                verdict.stores = true;
                break;
            case Effect::other:
                verdict.registers_only = false;
                break;
            }
            at += length;
        }
    }
    verdicts_.emplace(key, verdict);
    return verdict;
}

std::optional<LoopCandidate> LoopFinder::find(const Core& core, vboard::Board& board)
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

std::optional<LoopCandidate> LoopFinder::candidate(const Core& core, vboard::Board& board, std::size_t period)
{
    const BlockEntry& head = core.recent_block(0);
    const uint64_t instructions = head.executed - core.recent_block(period).executed;
    LoopCandidate loop{head.address, instructions, core.executed() - head.executed, false};
    if (instructions == 0 || instructions > IDLE_PASS_INSTRUCTIONS || loop.into_pass >= instructions ||
        not_idle_.count(key_of(head.address, instructions)) != 0) {
        return std::nullopt;
    }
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

IdleSkipper::IdleSkipper(Core& core, vboard::Board& board) : core_(core), board_(board) { look_again(); }

// Values remembered for a pass hold only while nothing but its passes has run: other code may
// change the memory a pass reads.
void IdleSkipper::look_again()
{
    probe_ = Probe::looking;
    look_limit_ = LOOK_FIRST;
    fixed_ = FixedReads{};
}

uint64_t IdleSkipper::limit(uint64_t count)
{
    uint64_t wanted = look_limit_;
    if (probe_ == Probe::approaching) {
        wanted = loop_.instructions - loop_.into_pass;
    } else if (probe_ == Probe::passing) {
        wanted = loop_.instructions;
    }
    reaches_event_ = count <= wanted;
    return std::min(count, wanted);
}

// The memory hook that checks a pass's stores slows every load down: only while a pass is checked.
void IdleSkipper::before_slice()
{
    steady_until_ = vboard::STEADY_FOREVER;
    core_.watch_stores(probe_ == Probe::passing && loop_.stores);
}

// A read in the pass under test: until when the board promises it shows the same.
void IdleSkipper::before_access(uint32_t address, unsigned width, bool write)
{
    if (probe_ != Probe::passing) {
        return;
    }
    if (write) {
        steady_until_ = 0;
    } else if (width == DOUBLEWORD) {
        steady_until_ = std::min(
            {steady_until_, board_.read_steady_until(address, WORD), board_.read_steady_until(address + WORD, WORD)});
    } else {
        steady_until_ = std::min(steady_until_, board_.read_steady_until(address, width));
    }
}

uint64_t IdleSkipper::after_slice(uint64_t retired, uint64_t count, uint64_t instructions,
                                  const CycleTimeline& timeline)
{
    if (probe_ == Probe::passing && retired < loop_.instructions) {
        // The pass was cut by an event (or ran on to the end of an IT block): the core is inside
        // the loop, and goes on to the start of the next pass.
        loop_.into_pass = retired;
        probe_ = Probe::approaching;
        fixed_ = FixedReads{};
        return 0;
    }
    if (retired != count && probe_ != Probe::looking) {
        look_again();
        return 0;
    }
    switch (probe_) {
    case Probe::looking:
        look_limit_ = std::min(look_limit_ * 2U, LOOK_LAST);
        if (const std::optional<LoopCandidate> loop = finder_.find(core_, board_)) {
            loop_ = *loop;
            tries_ = 0;
            if (loop_.into_pass == 0) {
                begin_pass();
            } else {
                probe_ = Probe::approaching;
            }
        }
        return 0;
    case Probe::approaching:
        begin_pass();
        return 0;
    case Probe::passing:
        break;
    }
    return end_pass(instructions, timeline);
}

void IdleSkipper::begin_pass()
{
    if ((core_.get(Reg::pc) & ~THUMB_BIT) != loop_.head) {
        look_again();
        return;
    }
    before_pass_ = pass_state(core_);
    probe_ = Probe::passing;
    fixed_ = FixedReads{};
}

uint64_t IdleSkipper::end_pass(uint64_t instructions, const CycleTimeline& timeline)
{
    if ((core_.get(Reg::pc) & ~THUMB_BIT) != loop_.head) {
        look_again();
        return 0;
    }
    const PassState after = pass_state(core_);
    if (after == before_pass_ && core_.stores_kept() && steady_until_ != 0) {
        if (!count_memory_polls_ && core_.accesses().empty() && !exception_could_come(core_, board_)) {
            // Only memory can end it, which a connected debugger writes at its own pace (a flash
            // loader's buffer): run, so that virtual time does not run ahead of the debugger.
            finder_.not_idle(loop_);
            probe_ = Probe::looking;
            return 0;
        }
        remember_fixed_read();
        // An event due where the pass ended has just run: the passes after it start afresh.
        return reaches_event_ ? 0 : count_passes(instructions, timeline);
    }
    // A pass that changed something may be followed by one that does not (a status that has
    // just changed); a loop that keeps changing things is not idle.
    before_pass_ = after;
    fixed_ = FixedReads{};
    if (++tries_ >= PASSES_TRIED) {
        finder_.not_idle(loop_);
        probe_ = Probe::looking;
    }
    return 0;
}

// A pass that reads one register and comes back to where it started does so whenever it reads
// that value again from the same state: the values seen so are kept, and passes that will read
// only them can be counted even while the register changes (a status word whose other bits move
// while the bit the loop waits for does not).
const BusAccess* IdleSkipper::single_read() const
{
    const std::vector<BusAccess>& a = core_.accesses();
    return a.size() == 1 && !a.front().write && a.front().width == WORD ? &a.front() : nullptr;
}

void IdleSkipper::remember_fixed_read()
{
    const BusAccess* read = single_read();
    if (read == nullptr) {
        return;
    }
    if (fixed_.head != loop_.head || fixed_.instructions != loop_.instructions || fixed_.state != before_pass_ ||
        fixed_.address != read->address) {
        fixed_ = FixedReads{loop_.head, loop_.instructions, before_pass_, read->address, {}};
    }
    if (std::find(fixed_.values.begin(), fixed_.values.end(), read->value) == fixed_.values.end()) {
        fixed_.values.push_back(read->value);
    }
}

bool IdleSkipper::leaves_fixed(uint32_t address, vboard::Picoseconds at)
{
    const std::optional<uint32_t> value = board_.read_shows_at(address, WORD, at);
    return !value || std::find(fixed_.values.begin(), fixed_.values.end(), *value) == fixed_.values.end();
}

// Until when the single register the pass reads shows only values it is known to come back with
// (not beyond `limit`); now when it does not.
vboard::Picoseconds IdleSkipper::fixed_until(vboard::Picoseconds limit)
{
    const BusAccess* read = single_read();
    if (read == nullptr || fixed_.head != loop_.head || fixed_.instructions != loop_.instructions ||
        fixed_.state != before_pass_ || fixed_.address != read->address || leaves_fixed(read->address, board_.now())) {
        return board_.now();
    }
    for (vboard::Picoseconds at = board_.now(); at < limit;) {
        const vboard::Picoseconds change = board_.read_steady_until(read->address, WORD, at);
        if (change <= at || (change < limit && leaves_fixed(read->address, change))) {
            return std::max(change, at);
        }
        at = change;
    }
    return limit;
}

// The passes that repeat the one just run, up to the next event on the board's clock and before
// any of the pass's reads could change; their reads go into the trace as they would.
uint64_t IdleSkipper::count_passes(uint64_t instructions, const CycleTimeline& timeline)
{
    if (watch_stalls_ && steady_until_ == vboard::STEADY_FOREVER && pass_never_ends(board_, core_.accesses())) {
        stall_ = find_stall(core_, board_, loop_.head, loop_.instructions, core_.accesses());
        return 0;
    }
    if (watch_stalls_ && masked_pass_never_ends(core_, core_.accesses())) {
        stall_ = Stall{.at = loop_.head, .masked = true};
        return 0;
    }
    vboard::Picoseconds horizon = board_.now() + IDLE_REACH;
    if (board_.clock().has_events()) {
        horizon = std::min(horizon, board_.clock().next_event_time());
    }
    uint64_t room = timeline.cycles_until(horizon, instructions);
    if (steady_until_ < horizon) {
        const vboard::Picoseconds until = std::max(steady_until_, fixed_until(horizon));
        room = until <= board_.now() ? 0 : std::min(room, timeline.cycles_until(until, instructions));
    }
    const uint64_t passes = room / loop_.instructions;
    if (passes != 0 && board_.trace().enabled()) {
        trace_reads(instructions, passes, timeline);
    }
    return passes * loop_.instructions;
}

void IdleSkipper::trace_reads(uint64_t start, uint64_t passes, const CycleTimeline& timeline)
{
    for (uint64_t p = 0; p < passes; ++p) {
        for (const BusAccess& a : core_.accesses()) {
            const vboard::Picoseconds at = timeline.time_at(start + p * loop_.instructions + a.retired);
            const unsigned words = a.width == DOUBLEWORD ? 2U : 1U;
            for (unsigned w = 0; w < words; ++w) {
                const uint8_t width = words == 2U ? static_cast<uint8_t>(WORD) : a.width;
                const std::optional<uint32_t> shown =
                    a.width == WORD ? board_.read_shows_at(a.address, WORD, at) : std::nullopt;
                const auto value = shown ? *shown : static_cast<uint32_t>(a.value >> (32U * w));
                board_.trace().record(vboard::Access{vboard::AccessKind::read, width, a.address + w * WORD, value, at});
            }
        }
    }
}

}  // namespace emu
