#include "emu/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emu/core.hpp"
#include "emu/exceptions.hpp"
#include "emu/idle.hpp"
#include "host/runner.hpp"
#include "vboard/scb.hpp"

namespace emu {

namespace {

// The loader starts the image here, and every reset starts it here again.
constexpr uint32_t IMAGE_VECTOR_TABLE = 0x24000000;
constexpr unsigned WORD = 4;
constexpr unsigned INITIAL_SP_WORD = 0;
constexpr unsigned RESET_WORD = 1;
constexpr uint32_t XPSR_THUMB = 1U << 24;
constexpr uint32_t LR_AT_RESET = 0xFFFFFFFF;
constexpr uint64_t DOUBLEWORD = 8;

// After the core comes back from an event, slices start short and double, so that a loop is
// seen soon after it is entered; a loop that keeps failing its check is not tried again at once.
constexpr uint64_t LOOK_FIRST = 128;
constexpr uint64_t LOOK_LAST = 1U << 20U;
constexpr unsigned PASSES_TRIED = 3;
// How far one count of idle passes reaches when the board has nothing due.
constexpr vboard::Picoseconds IDLE_REACH = 1 * vboard::PS_PER_S;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Retired instructions to virtual time, at the system clock; re-anchored whenever it changes.
class CycleClock {
public:
    void anchor(vboard::Picoseconds at, uint64_t cycles, uint64_t hz)
    {
        if (hz == 0) {
            throw EmulatorError("emulator: the system clock is off; the core cannot run");
        }
        at_ = at;
        cycles_ = cycles;
        hz_ = hz;
    }
    [[nodiscard]] uint64_t hz() const { return hz_; }
    [[nodiscard]] vboard::Picoseconds time_at(uint64_t cycles) const
    {
        return at_ + vboard::cycles_to_ps(cycles - cycles_, hz_);
    }
    // The fewest cycles after `cycles` at whose end the time is `when` or later (at least one).
    [[nodiscard]] uint64_t cycles_until(vboard::Picoseconds when, uint64_t cycles) const
    {
        if (when <= at_) {
            return 1;
        }
        const unsigned __int128 product = static_cast<unsigned __int128>(when - at_) * hz_;
        const auto needed = static_cast<uint64_t>((product + vboard::PS_PER_S - 1U) / vboard::PS_PER_S);
        const uint64_t done = cycles - cycles_;
        return needed > done ? needed - done : 1U;
    }

private:
    vboard::Picoseconds at_ = 0;
    uint64_t cycles_ = 0;
    uint64_t hz_ = 0;
};

class Emulation : public SliceClock {
public:
    Emulation(vboard::Board& board, const std::function<void(const std::string&)>& say, const RunOptions& options)
        : board_(board), core_(board), say_(say), options_(options)
    {
        core_.set_clock(this);
        core_.watch_blocks(options.skip_idle);
    }
    ~Emulation() override { core_.set_clock(nullptr); }
    Emulation(const Emulation&) = delete;
    Emulation& operator=(const Emulation&) = delete;

    RunSummary run()
    {
        clock_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        start_from_vector_table();
        try {
            for (;;) {
                step();
            }
        } catch (const host::StopRun&) {
        }
        return summary_;
    }

    void before_access(uint64_t retired, uint32_t address, unsigned width, bool write) override
    {
        board_.clock().advance_to(std::max(board_.now(), clock_.time_at(summary_.instructions + retired)));
        if (probe_ == Probe::passing) {
            note_steadiness(address, width, write);
        }
    }

    bool wants_core_back() override
    {
        if (board_.reset_requested() || board_.clocks().sysclk_hz != clock_.hz()) {
            return true;
        }
        if (!systick_was_pending_ && board_.exception_pending(vboard::EXCEPTION_SYSTICK)) {
            return true;
        }
        return board_.clock().has_events() && board_.clock().next_event_time() <= slice_last_time_;
    }

private:
    void step()
    {
        if (board_.reset_requested()) {
            reset("system reset requested");
            return;
        }
        if (is_exc_return(core_.get(Reg::pc))) {
            return_from_handler();
            return;
        }
        take_systick();
        run_slice(slice_length());
    }

    // The one place where the core runs.
    void run_slice(uint64_t count)
    {
        slice_last_time_ = clock_.time_at(summary_.instructions + count - 1U);
        systick_was_pending_ = board_.exception_pending(vboard::EXCEPTION_SYSTICK);
        steady_until_ = vboard::STEADY_FOREVER;
        const bool checking = options_.skip_idle && probe_ == Probe::passing;
        core_.watch_stores(checking && loop_.stores);
        const Slice slice = core_.run(count);
        const bool stores_kept = core_.stores_kept();
        core_.watch_stores(false);
        pass(slice.retired);
        switch (slice.end) {
        case SliceEnd::completed:
            if (options_.skip_idle) {
                watch_for_idle(slice.retired, count, stores_kept);
            }
            break;
        case SliceEnd::bus_fault:
            ++summary_.bus_faults;
            say_(slice.why + " at " + host::format_time(board_.now()) + "; HardFault");
            hard_fault();
            break;
        case SliceEnd::core_fault:
            // A handler's branch to EXC_RETURN arrives as a prefetch abort.
            if (!is_exc_return(core_.get(Reg::pc))) {
                say_("HardFault at " + host::format_time(board_.now()) + ": " + slice.why);
                hard_fault();
            }
            break;
        }
    }

    [[nodiscard]] uint64_t cap_cycles() const
    {
        return clock_.cycles_until(board_.now() + options_.slice_cap, summary_.instructions);
    }

    // Up to the next event on the board's clock, so that it happens at the boundary where it
    // falls due; shorter while looking for an idle loop or checking one.
    uint64_t slice_length()
    {
        uint64_t count = cap_cycles();
        if (board_.clock().has_events()) {
            count = std::min(count, clock_.cycles_until(board_.clock().next_event_time(), summary_.instructions));
        }
        reaches_event_ = false;
        if (options_.skip_idle) {
            const uint64_t wanted = probe_wants();
            reaches_event_ = count <= wanted;
            count = std::min(count, wanted);
        }
        return std::max<uint64_t>(count, 1);
    }

    // Idle loops. Looking: after every slice, the blocks the core entered last are checked for a
    // loop that only reads. Approaching: the core runs to the start of the loop's next pass.
    // Passing: it runs one pass, which must leave the core as it found it and read only what
    // holds still; then as many whole passes as fit before anything can change are counted.
    enum class Probe : uint8_t { looking, approaching, passing };

    [[nodiscard]] uint64_t probe_wants() const
    {
        switch (probe_) {
        case Probe::approaching: return loop_.instructions - loop_.into_pass;
        case Probe::passing: return loop_.instructions;
        case Probe::looking: break;
        }
        return look_limit_;
    }

    // Values remembered for a pass hold only while nothing but its passes has run: other code
    // may change the memory a pass reads.
    void look_again()
    {
        probe_ = Probe::looking;
        look_limit_ = LOOK_FIRST;
        fixed_ = FixedReads{};
    }

    void watch_for_idle(uint64_t retired, uint64_t count, bool stores_kept)
    {
        if (probe_ == Probe::passing && retired < loop_.instructions) {
            // The pass was cut by an event (or ran on to the end of an IT block): the core is
            // inside the loop, and goes on to the start of the next pass.
            loop_.into_pass = retired;
            probe_ = Probe::approaching;
            fixed_ = FixedReads{};
            return;
        }
        if (retired != count && probe_ != Probe::looking) {
            look_again();
            return;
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
            break;
        case Probe::approaching:
            begin_pass();
            break;
        case Probe::passing:
            end_pass(stores_kept);
            break;
        }
    }

    void begin_pass()
    {
        if ((core_.get(Reg::pc) & ~1U) != loop_.head) {
            look_again();
            return;
        }
        before_pass_ = pass_state(core_);
        probe_ = Probe::passing;
        fixed_ = FixedReads{};
    }

    void end_pass(bool stores_kept)
    {
        if ((core_.get(Reg::pc) & ~1U) != loop_.head) {
            look_again();
            return;
        }
        const PassState after = pass_state(core_);
        if (after == before_pass_ && stores_kept && steady_until_ != 0) {
            remember_fixed_read();
            // An event due where the pass ended has just run: the passes after it start afresh.
            if (!reaches_event_) {
                count_idle_passes();
            }
            return;
        }
        // A pass that changed something may be followed by one that does not (a status that
        // has just changed); a loop that keeps changing things is not idle.
        before_pass_ = after;
        fixed_ = FixedReads{};
        if (++tries_ >= PASSES_TRIED) {
            finder_.not_idle(loop_);
            probe_ = Probe::looking;
        }
    }

    // A read in the pass under test: until when the board promises it shows the same.
    void note_steadiness(uint32_t address, unsigned width, bool write)
    {
        if (write) {
            steady_until_ = 0;
            return;
        }
        if (width == DOUBLEWORD) {
            steady_until_ = std::min({steady_until_, board_.read_steady_until(address, WORD),
                                      board_.read_steady_until(address + WORD, WORD)});
            return;
        }
        steady_until_ = std::min(steady_until_, board_.read_steady_until(address, width));
    }

    // A pass that reads one register and comes back to where it started does so whenever it
    // reads that value again from the same state: the values seen so are kept, and passes that
    // will read only them can be counted even while the register changes (a status word whose
    // other bits move while the bit the loop waits for does not).
    [[nodiscard]] const BusAccess* single_read() const
    {
        const std::vector<BusAccess>& a = core_.accesses();
        return a.size() == 1 && !a.front().write && a.front().width == WORD ? &a.front() : nullptr;
    }

    void remember_fixed_read()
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

    [[nodiscard]] bool leaves_fixed(uint32_t address, vboard::Picoseconds at)
    {
        const std::optional<uint32_t> value = board_.read_shows_at(address, WORD, at);
        return !value || std::find(fixed_.values.begin(), fixed_.values.end(), *value) == fixed_.values.end();
    }

    // Until when the single register the pass reads shows only values it is known to come back
    // with (not beyond `limit`); now when it does not.
    vboard::Picoseconds fixed_until(vboard::Picoseconds limit)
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

    // The passes that repeat the one just run, up to the next event on the board's clock and
    // before any of the pass's reads could change; their reads go into the trace as they would.
    void count_idle_passes()
    {
        const uint64_t start = summary_.instructions;
        vboard::Picoseconds limit = board_.now() + IDLE_REACH;
        if (board_.clock().has_events()) {
            limit = std::min(limit, board_.clock().next_event_time());
        }
        uint64_t room = clock_.cycles_until(limit, start);
        if (steady_until_ < limit) {
            const vboard::Picoseconds until = std::max(steady_until_, fixed_until(limit));
            room = until <= board_.now() ? 0 : std::min(room, clock_.cycles_until(until, start));
        }
        const uint64_t passes = room / loop_.instructions;
        if (passes == 0) {
            return;
        }
        if (board_.trace().enabled()) {
            trace_idle_reads(start, passes);
        }
        summary_.skipped += passes * loop_.instructions;
        pass(passes * loop_.instructions);
    }

    void trace_idle_reads(uint64_t start, uint64_t passes)
    {
        for (uint64_t p = 0; p < passes; ++p) {
            for (const BusAccess& a : core_.accesses()) {
                const vboard::Picoseconds at = clock_.time_at(start + p * loop_.instructions + a.retired);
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

    // Lets the time of `count` instructions pass; the events due on the way run.
    void pass(uint64_t count)
    {
        summary_.instructions += count;
        board_.clock().advance_to(std::max(board_.now(), clock_.time_at(summary_.instructions)));
        if (board_.clocks().sysclk_hz != clock_.hz()) {
            clock_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        }
    }

    [[nodiscard]] uint32_t vector_table() { return board_.get<vboard::Scb>().vector_table(); }

    void take_systick()
    {
        if (!board_.exception_pending(vboard::EXCEPTION_SYSTICK) || !active_.empty() || core_.get(Reg::primask) != 0) {
            return;
        }
        board_.clear_exception(vboard::EXCEPTION_SYSTICK);
        enter(vboard::EXCEPTION_SYSTICK);
    }

    void enter(unsigned number)
    {
        if (!exception_enter(core_, board_, number, vector_table(), !active_.empty())) {
            lockup("exception " + std::to_string(number) + " cannot be entered with SP at " + hex(core_.get(Reg::sp)));
            return;
        }
        active_.push_back(number);
        look_again();
    }

    void hard_fault()
    {
        ++summary_.hard_faults;
        if (std::find(active_.begin(), active_.end(), EXCEPTION_HARDFAULT) != active_.end()) {
            lockup("a fault in the HardFault handler");
            return;
        }
        enter(EXCEPTION_HARDFAULT);
    }

    void return_from_handler()
    {
        const uint32_t pc = core_.get(Reg::pc);
        if (active_.empty()) {
            say_("HardFault at " + host::format_time(board_.now()) + ": branch to " + hex(pc | 1U) +
                 " with no exception active");
            hard_fault();
            return;
        }
        if (!exception_return(core_, board_, pc)) {
            lockup("the exception frame at " + hex(core_.get(Reg::sp)) + " lies outside RAM");
            return;
        }
        active_.pop_back();
        look_again();
    }

    // The core stops for good; the board's watchdog would reset it, and so does the harness.
    void lockup(const std::string& why) { reset("lockup: " + why); }

    void reset(const std::string& why)
    {
        ++summary_.resets;
        say_("reset at " + host::format_time(board_.now()) + ": " + why);
        board_.reset();
        clock_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        start_from_vector_table();
    }

    // As the loader and every reset do: SP from word 0, PC from word 1, thread mode, no context.
    void start_from_vector_table()
    {
        const uint8_t* table = board_.memory(IMAGE_VECTOR_TABLE, 2 * WORD);
        uint32_t sp = 0;
        uint32_t pc = 0;
        std::memcpy(&sp, table + INITIAL_SP_WORD * WORD, WORD);
        std::memcpy(&pc, table + RESET_WORD * WORD, WORD);
        core_.set(Reg::control, 0);
        core_.set(Reg::primask, 0);
        core_.set(Reg::xpsr, XPSR_THUMB);
        core_.set(Reg::lr, LR_AT_RESET);
        core_.set(Reg::sp, sp);
        core_.set(Reg::pc, pc);
        active_.clear();
        look_again();
    }

    vboard::Board& board_;
    Core core_;
    const std::function<void(const std::string&)>& say_;
    RunOptions options_;
    RunSummary summary_;
    CycleClock clock_;
    std::vector<unsigned> active_;  // the exceptions being handled, innermost last
    vboard::Picoseconds slice_last_time_ = 0;  // when the running slice's last instruction starts
    bool systick_was_pending_ = false;

    LoopFinder finder_;
    Probe probe_ = Probe::looking;
    uint64_t look_limit_ = LOOK_FIRST;
    LoopCandidate loop_;
    PassState before_pass_;
    unsigned tries_ = 0;
    bool reaches_event_ = false;  // the running slice ends where an event falls due
    vboard::Picoseconds steady_until_ = vboard::STEADY_FOREVER;  // of the running pass's reads
    struct FixedReads {
        uint32_t head = 0;
        uint64_t instructions = 0;
        PassState state{};
        uint32_t address = 0;
        std::vector<uint64_t> values;  // read by a pass that came back to `state`
    };
    FixedReads fixed_;
};

}  // namespace

RunSummary run_image(vboard::Board& board, const Image& image, const std::function<void(const std::string&)>& say,
                     const RunOptions& options)
{
    load_image(board, image);
    Emulation emulation(board, say, options);
    return emulation.run();
}

}  // namespace emu
