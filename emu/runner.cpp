#include "emu/runner.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "emu/core/arm.hpp"
#include "emu/core/core.hpp"
#include "emu/core/cycle_timeline.hpp"
#include "emu/core/entry_failure.hpp"
#include "emu/core/exceptions.hpp"
#include "vboard/bus/hex.hpp"
#include "emu/idle/idle.hpp"
#include "emu/core/usage_faults.hpp"
#include "vboard/bus/stop_run.hpp"
#include "vboard/cortex_m7/exception_arbiter.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/peripherals/flash_interface.hpp"

namespace emu {

namespace {

constexpr unsigned INITIAL_SP_WORD = 0;
constexpr unsigned RESET_WORD = 1;
constexpr uint32_t LR_AT_RESET = 0xFFFFFFFF;
constexpr uint32_t ERASED_WORD = 0xFFFFFFFF;

class Emulation : public AccessTiming {
public:
    Emulation(vboard::Board& board, const std::function<void(const std::string&)>& say, const RunOptions& options)
        : board_(board),
          core_(board),
          usage_(core_.engine(), board),
          say_(say),
          options_(options),
          skipper_(core_, board_)
    {
        core_.set_timing(this);
        core_.watch_blocks(options.skip_idle);
        skipper_.watch_stalls(options.debugger == nullptr);
        core_.follow_blocks(options.profiler);
        usage_.watch_fpu(options.debugger == nullptr);
    }
    ~Emulation() override
    {
        core_.set_timing(nullptr);
        core_.follow_blocks(nullptr);
        if (options_.debugger != nullptr) {
            options_.debugger->detach();
        }
    }
    Emulation(const Emulation&) = delete;
    Emulation& operator=(const Emulation&) = delete;

    void watch_usage_faults(const Image& image) { usage_.watch(image); }

    RunSummary run()
    {
        timeline_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        start_from_vector_table();
        try {
            if (options_.debugger != nullptr) {
                options_.debugger->attach(core_, board_, [this] { reset("reset by the debugger"); });
            }
            for (;;) {
                step();
            }
        } catch (const vboard::StopRun&) {
        }
        return summary_;
    }

    void before_access(uint64_t retired, uint32_t address, unsigned width, bool write) override
    {
        board_.clock().advance_to(std::max(board_.now(), timeline_.time_at(summary_.instructions + retired)));
        if (skipping_) {
            skipper_.before_access(address, width, write);
        }
    }

    bool wants_core_back() override
    {
        if (board_.reset_requested() || board_.clocks().sysclk_hz != timeline_.hz() || usage_.trap_bits_changed()) {
            return true;
        }
        if (board_.exception_changes() != exception_changes_at_slice_) {
            return true;
        }
        return board_.clock().has_events() && board_.clock().next_event_time() <= slice_last_time_;
    }

private:
    void step()
    {
        if (stuck_) {
            stay_locked_up();
            return;
        }
        if (lockup_) {
            hold_in_lockup();
            return;
        }
        if (board_.reset_requested()) {
            reset("system reset requested");
            return;
        }
        // At reset the PC is where the reset put it, whatever it looks like.
        if (!boot_failure_ && is_exc_return(core_.get(Reg::pc))) {
            return_from_handler();
            return;
        }
        // A debugger halts the core here, before a pending exception is taken.
        const uint64_t limit = options_.debugger != nullptr ? debugger_halts() : NO_SLICE_LIMIT;
        if (boot_failed()) {
            return;
        }
        take_exception();
        run_slice(std::min(slice_length(), limit));
    }

    // The reset found nothing to run: the core locks up as it would start, unless a debugger that
    // halted it at reset has given it somewhere else to start from.
    bool boot_failed()
    {
        if (!boot_failure_) {
            return false;
        }
        const std::string why = *std::exchange(boot_failure_, std::nullopt);
        if ((core_.get(Reg::pc) | THUMB_BIT) != (boot_pc_ | THUMB_BIT)) {
            return false;
        }
        lockup(why);
        return true;
    }

    // While the debugger follows every instruction (a point set, a step), none is counted
    // instead of run.
    uint64_t debugger_halts()
    {
        const uint64_t limit = options_.debugger->before_slice();
        // Time may have passed while the core was halted (a debugger waiting on the flash).
        if (board_.now() > timeline_.time_at(summary_.instructions)) {
            timeline_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        }
        const bool skipping = options_.skip_idle && !options_.debugger->watching();
        if (skipping && !skipping_) {
            skipper_.look_again();
        }
        skipping_ = skipping;
        skipper_.count_memory_polls(!options_.debugger->connected());
        return limit;
    }

    // The one place where the core runs.
    void run_slice(uint64_t count)
    {
        slice_last_time_ = timeline_.time_at(summary_.instructions + count - 1U);
        exception_changes_at_slice_ = board_.exception_changes();
        if (skipping_) {
            skipper_.before_slice();
        }
        if (options_.profiler != nullptr) {
            options_.profiler->slice_started();
        }
        const Slice slice = core_.run(count);
        if (options_.profiler != nullptr) {
            options_.profiler->slice_ended(core_.executed());
        }
        if (options_.debugger != nullptr) {
            options_.debugger->after_slice(slice);
        }
        advance_by(slice.retired);
        if (usage_fault(slice)) {
            return;
        }
        switch (slice.end) {
        case SliceEnd::completed:
            if (skipping_) {
                count_idle_passes(skipper_.after_slice(slice.retired, count, summary_.instructions, timeline_));
                end_at_stall();
            }
            break;
        case SliceEnd::bus_fault:
            ++summary_.bus_faults;
            say_(slice.why + " at " + vboard::format_time(board_.now()) + "; HardFault");
            hard_fault();
            break;
        case SliceEnd::breakpoint:
            // With halting debug on the debugger has the core now; without it, as on the chip.
            if (options_.debugger == nullptr || !options_.debugger->debugging()) {
                say_("HardFault at " + vboard::format_time(board_.now()) + ": " + slice.why + " without a debugger");
                hard_fault();
            }
            break;
        case SliceEnd::core_fault:
            // A handler's branch to EXC_RETURN arrives as a prefetch abort.
            if (!is_exc_return(core_.get(Reg::pc))) {
                say_("HardFault at " + vboard::format_time(board_.now()) + ": " + slice.why);
                hard_fault();
            }
            break;
        }
    }

    // The M7's usage faults the emulator does not raise; with UsageFault disabled they escalate.
    bool usage_fault(const Slice& slice)
    {
        usage_.follow_trap_bits(board_.now());
        const std::optional<std::string> why = usage_.take();
        if (!why || slice.end != SliceEnd::completed) {
            return false;
        }
        say_("HardFault at " + vboard::format_time(board_.now()) + ": " + *why);
        hard_fault();
        return true;
    }

    [[nodiscard]] uint64_t cap_cycles() const
    {
        return timeline_.cycles_until(board_.now() + options_.slice_cap, summary_.instructions);
    }

    // Up to the next event on the board's clock, so that it happens at the boundary where it
    // falls due; shorter while looking for an idle loop or checking one.
    uint64_t slice_length()
    {
        uint64_t count = cap_cycles();
        if (board_.clock().has_events()) {
            count = std::min(count, timeline_.cycles_until(board_.clock().next_event_time(), summary_.instructions));
        }
        if (skipping_) {
            count = skipper_.limit(count);
        }
        return std::max<uint64_t>(count, 1);
    }

    // A loop that can never end ends the run.
    void end_at_stall()
    {
        if (const std::optional<Stall>& stall = skipper_.stall()) {
            ++summary_.stalls;
            say_(stall_line(board_, *stall));
            throw vboard::StopRun{};
        }
    }

    // Passes of an idle loop counted instead of run: their time passes as if they had run.
    void count_idle_passes(uint64_t instructions)
    {
        if (instructions != 0) {
            summary_.skipped += instructions;
            if (options_.profiler != nullptr) {
                options_.profiler->idle_counted(instructions);
            }
            advance_by(instructions);
        }
    }

    // Lets the time of `count` instructions pass; the events due on the way run.
    void advance_by(uint64_t count)
    {
        summary_.instructions += count;
        board_.clock().advance_to(std::max(board_.now(), timeline_.time_at(summary_.instructions)));
        if (board_.clocks().sysclk_hz == 0) {
            clock_stopped();
        }
        if (board_.clocks().sysclk_hz != timeline_.hz()) {
            timeline_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        }
    }

    // The firmware switched the core to a clock that does not run: nothing can ever happen
    // again (no watchdog runs here to reset it), so the run ends with the fault said.
    [[noreturn]] void clock_stopped()
    {
        ++summary_.clock_stops;
        say_("the core stops at " + vboard::format_time(board_.now()) +
             ": the system clock is off (0 Hz; the clock it was switched to does not run); the run ends");
        throw vboard::StopRun{};
    }

    [[nodiscard]] uint32_t vector_table() { return board_.get<vboard::Scb>().vector_table(); }

    // At the boundary before a slice, as the arbiter decides from the core's masks.
    void take_exception()
    {
        if (board_.pending_exceptions().none()) {
            return;
        }
        const vboard::CoreMasks masks{core_.get(Reg::primask) != 0, core_.get(Reg::basepri)};
        const std::optional<unsigned> number = exceptions().next(masks);
        if (!number) {
            return;
        }
        if (options_.debugger != nullptr && options_.debugger->masks_interrupts()) {
            return;
        }
        exceptions().take(*number);
        enter_handler(*number);
    }

    vboard::ExceptionArbiter& exceptions() { return board_.exceptions(); }

    // The handler of `number`, just made the innermost active one, starts; when its frame or
    // vector is not in RAM it never becomes active and the core locks up.
    void enter_handler(unsigned number)
    {
        const bool from_handler = exceptions().active().size() > 1U;
        if (!exception_enter(core_, board_, number, vector_table(), from_handler)) {
            exceptions().leave();
            lockup(entry_failure(board_, number, vector_table(), core_.get(Reg::sp)));
            return;
        }
        skipper_.look_again();
        if (options_.profiler != nullptr) {
            options_.profiler->exception_entered();
        }
    }

    void hard_fault()
    {
        ++summary_.hard_faults;
        if (exceptions().handling(EXCEPTION_HARDFAULT)) {
            lockup("a fault in the HardFault handler");
            return;
        }
        exceptions().enter(EXCEPTION_HARDFAULT);
        enter_handler(EXCEPTION_HARDFAULT);
    }

    void return_from_handler()
    {
        const uint32_t pc = core_.get(Reg::pc);
        if (exceptions().active().empty()) {
            say_("HardFault at " + vboard::format_time(board_.now()) + ": branch to " + vboard::hex(pc | 1U) +
                 " with no exception active");
            hard_fault();
            return;
        }
        if (!exception_return(core_, board_, pc)) {
            lockup("the exception frame at " + vboard::hex(core_.get(Reg::sp)) + " lies outside RAM");
            return;
        }
        exceptions().leave();
        skipper_.look_again();
        if (options_.profiler != nullptr) {
            options_.profiler->exception_returned();
        }
    }

    // The core stops for good; the board's watchdog would reset it, and so does the harness,
    // at once or, while a debugger holds the locked-up core, once it lets the core go.
    void lockup(const std::string& why)
    {
        ++summary_.lockups;
        if (options_.debugger != nullptr && options_.debugger->hold_in_lockup()) {
            say_("lockup at " + vboard::format_time(board_.now()) + ": " + why + "; the debugger holds the core");
            lockup_ = why;
            return;
        }
        // A core that locks up before its first instruction would lock up again after every
        // reset (an erased flash, no memory at the boot address): it stays locked up, as on the
        // chip, and the board's time goes on.
        if (summary_.instructions - instructions_at_reset_ <= 1) {
            say_("lockup at " + vboard::format_time(board_.now()) + ": " + why +
                 "; the core stays locked up until a reset");
            stuck_ = why;
            return;
        }
        reset("lockup: " + why);
    }

    // Nothing runs; a debugger may come, hold the locked-up core, or reset it.
    void stay_locked_up()
    {
        if (options_.debugger != nullptr) {
            options_.debugger->before_slice();
            if (!stuck_) {
                return;  // the debugger reset the board
            }
            if (options_.debugger->hold_in_lockup()) {
                lockup_ = stuck_;
                stuck_.reset();
                return;
            }
        }
        vboard::Picoseconds until = board_.now() + options_.slice_cap;
        if (board_.clock().has_events()) {
            until = std::min(until, board_.clock().next_event_time());
        }
        board_.clock().advance_to(std::max(until, board_.now() + 1));
        timeline_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
    }

    // The debugger has the core until it lets it go; a reset of its own ends the lockup too.
    void hold_in_lockup()
    {
        if (options_.debugger != nullptr) {
            options_.debugger->before_slice();
        }
        if (lockup_) {
            reset("lockup: " + *lockup_);
        }
    }

    void reset(const std::string& why)
    {
        ++summary_.resets;
        lockup_.reset();
        stuck_.reset();
        say_("reset at " + vboard::format_time(board_.now()) + ": " + why);
        board_.reset();
        if (options_.profiler != nullptr) {
            options_.profiler->reset();
        }
        timeline_.anchor(board_.now(), summary_.instructions, board_.clocks().sysclk_hz);
        start_from_vector_table();
        if (options_.debugger != nullptr) {
            options_.debugger->after_reset();
        }
    }

    // As every reset does: VTOR at the boot address the option bytes give, SP from its word 0,
    // PC from word 1, thread mode, no context.
    void start_from_vector_table()
    {
        const uint32_t boot = board_.get<vboard::FlashInterface>().boot_address();
        board_.get<vboard::Scb>().poke(vboard::SCB_VTOR, boot);
        core_.set(Reg::control, 0);
        core_.set(Reg::primask, 0);
        core_.set(Reg::xpsr, XPSR_THUMB);
        core_.set(Reg::lr, LR_AT_RESET);
        exceptions().reset();
        skipper_.look_again();
        // CPACR is back at its reset value: the FPU watch must be in place for the first instruction.
        usage_.follow_trap_bits(board_.now());
        instructions_at_reset_ = summary_.instructions;
        boot_pc_ = core_.get(Reg::pc);
        const uint8_t* table = board_.readable(boot, 2 * WORD);
        if (table == nullptr) {
            boot_failure_ = "nothing to boot from: no memory at the boot address " + vboard::hex(boot);
            return;
        }
        uint32_t sp = 0;
        uint32_t pc = 0;
        std::memcpy(&sp, table + INITIAL_SP_WORD * WORD, WORD);
        std::memcpy(&pc, table + RESET_WORD * WORD, WORD);
        core_.set(Reg::sp, sp & ~(WORD - 1U));
        core_.set(Reg::pc, pc);
        boot_pc_ = core_.get(Reg::pc);
        if (pc == ERASED_WORD) {
            boot_failure_ = "nothing to boot from: the boot address " + vboard::hex(boot) + " holds erased flash (PC " +
                            vboard::hex(pc) + ")";
        }
    }

    vboard::Board& board_;
    Core core_;
    UsageFaults usage_;
    const std::function<void(const std::string&)>& say_;
    RunOptions options_;
    RunSummary summary_;
    CycleTimeline timeline_;
    vboard::Picoseconds slice_last_time_ = 0;  // when the running slice's last instruction starts
    uint64_t exception_changes_at_slice_ = 0;  // the board's count as the running slice began
    std::optional<std::string> lockup_;        // why the core is locked up while a debugger holds it
    std::optional<std::string> stuck_;         // why the core stays locked up with nobody to hold it
    std::optional<std::string> boot_failure_;  // the reset found nothing to start the core from
    uint64_t instructions_at_reset_ = 0;
    uint32_t boot_pc_ = 0;                // where the reset left the PC
    bool skipping_ = options_.skip_idle;  // counting idle passes instead of running them

    IdleSkipper skipper_;
};

}  // namespace

RunSummary run_image(vboard::Board& board, const Image& image, const std::function<void(const std::string&)>& say,
                     const RunOptions& options)
{
    load_image(board, image);
    Emulation emulation(board, say, options);
    emulation.watch_usage_faults(image);
    return emulation.run();
}

}  // namespace emu
