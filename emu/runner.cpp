#include "emu/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "emu/core.hpp"
#include "emu/entry_failure.hpp"
#include "emu/exceptions.hpp"
#include "emu/usage_faults.hpp"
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

class Emulation {
public:
    Emulation(vboard::Board& board, const std::function<void(const std::string&)>& say)
        : board_(board), core_(board), usage_(core_.engine(), board), say_(say)
    {
    }

    void watch_usage_faults(const Image& image) { usage_.watch(image); }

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
        const uint64_t count = slice_length();
        const Slice slice = core_.run(count);
        // A slice cut short by a fault is counted in full: the emulator does not say how far it got.
        pass(count);
        bus_limit_ = slice.bus_accesses != 0 ? BUS_SLICE_INSTRUCTIONS : std::min(bus_limit_ * 2U, cap_cycles());
        if (!active_.empty()) {
            handler_steps_ += count;
        }
        if (usage_fault(slice)) {
            return;
        }
        switch (slice.end) {
        case SliceEnd::completed:
            break;
        case SliceEnd::bus_fault:
            ++summary_.bus_faults;
            say_(slice.why + " at " + host::format_time(board_.now()) + "; HardFault");
            hard_fault();
            break;
        case SliceEnd::core_fault:
            // The branch to EXC_RETURN of a long handler arrives as a prefetch abort.
            if (!is_exc_return(core_.get(Reg::pc))) {
                say_("HardFault at " + host::format_time(board_.now()) + ": " + slice.why);
                hard_fault();
            }
            break;
        }
    }

    // The M7's usage faults the emulator does not raise; with UsageFault disabled they escalate.
    bool usage_fault(const Slice& slice)
    {
        if (slice.bus_accesses != 0) {
            usage_.follow_trap_bits();
        }
        const std::optional<std::string> why = usage_.take();
        if (!why || slice.end != SliceEnd::completed) {
            return false;
        }
        say_("HardFault at " + host::format_time(board_.now()) + ": " + *why);
        hard_fault();
        return true;
    }

    [[nodiscard]] uint64_t cap_cycles() const
    {
        return clock_.cycles_until(board_.now() + SLICE_CAP, summary_.instructions);
    }

    uint64_t slice_length()
    {
        if (!active_.empty() && handler_steps_ < HANDLER_STEPS) {
            return 1;
        }
        uint64_t count = std::min(cap_cycles(), bus_limit_);
        if (board_.clock().has_events()) {
            count = std::min(count, clock_.cycles_until(board_.clock().next_event_time(), summary_.instructions));
        }
        return std::max<uint64_t>(count, 1);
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
            lockup(entry_failure(board_, number, vector_table(), core_.get(Reg::sp)));
            return;
        }
        active_.push_back(number);
        handler_steps_ = 0;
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
        handler_steps_ = 0;
    }

    // The core stops for good; the board's watchdog would reset it, and so does the harness.
    void lockup(const std::string& why)
    {
        ++summary_.lockups;
        reset("lockup: " + why);
    }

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
        handler_steps_ = 0;
        bus_limit_ = BUS_SLICE_INSTRUCTIONS;
    }

    vboard::Board& board_;
    Core core_;
    UsageFaults usage_;
    const std::function<void(const std::string&)>& say_;
    RunSummary summary_;
    CycleClock clock_;
    std::vector<unsigned> active_;  // the exceptions being handled, innermost last
    uint64_t handler_steps_ = 0;
    uint64_t bus_limit_ = BUS_SLICE_INSTRUCTIONS;
};

}  // namespace

RunSummary run_image(vboard::Board& board, const Image& image, const std::function<void(const std::string&)>& say)
{
    load_image(board, image);
    Emulation emulation(board, say);
    emulation.watch_usage_faults(image);
    return emulation.run();
}

}  // namespace emu
