#include "vboard/cortex_m7/systick.hpp"

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

constexpr uint32_t SYST_CSR_WRITABLE = SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE;
constexpr uint32_t SYST_CSR_RESET = SYST_CSR_CLKSOURCE;  // the processor clock on this core
constexpr uint32_t SYST_CALIB_NOREF = 1U << 31;
constexpr uint64_t EXTERNAL_REFERENCE_DIVIDER = 8;

// The first instant at which `cycles` whole periods of `hz` have passed.
Picoseconds ceil_cycles_to_ps(uint64_t cycles, uint64_t hz)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(cycles) * PS_PER_S;
    return static_cast<Picoseconds>((product + hz - 1U) / hz);
}

}  // namespace

SysTick::SysTick(Board& board, Placement at) : Peripheral("SysTick", at), board_(board)
{
    Register& csr = define("CSR", SYST_CSR, SYST_CSR_RESET, SYST_CSR_WRITABLE);
    // COUNTFLAG reads 1 once since the last read, then clears.
    csr.on_read = [this](uint32_t stored) {
        poke(SYST_CSR, stored & ~SYST_CSR_COUNTFLAG);
        return stored;
    };
    csr.on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        const bool was_on = (before & SYST_CSR_ENABLE) != 0;
        const bool is_on = (now & SYST_CSR_ENABLE) != 0;
        const bool source_changed = ((before ^ now) & SYST_CSR_CLKSOURCE) != 0;
        if (was_on && (!is_on || source_changed)) {
            freeze();
        }
        if (is_on && (!was_on || source_changed)) {
            start_counting();
        }
    };
    define("RVR", SYST_RVR, 0, SYST_COUNTER_MASK).on_write = [this](uint32_t, uint32_t, uint32_t) {
        // The new reload value applies from the next zero on; the count in progress goes on.
        if (running()) {
            freeze();
            start_counting();
        }
    };
    Register& cvr = define("CVR", SYST_CVR, 0, 0);
    cvr.on_read = [this](uint32_t) { return current_value(); };
    // Any write clears the counter and COUNTFLAG.
    cvr.on_write = [this](uint32_t, uint32_t, uint32_t) {
        poke(SYST_CVR, 0);
        poke(SYST_CSR, peek(SYST_CSR) & ~SYST_CSR_COUNTFLAG);
        if (running()) {
            start_counting();
        }
    };
    define_read_only("CALIB", SYST_CALIB, SYST_CALIB_NOREF);

    board_.on_clocks_changed([this] {
        // The cycles counted so far were at the old frequency; count on at the new one.
        if (running() && counting_hz() != state_.start_hz) {
            freeze();
            start_counting();
        }
    });
}

uint64_t SysTick::counting_hz() const
{
    const uint64_t cpu = board_.clocks().sysclk_hz;
    return (peek(SYST_CSR) & SYST_CSR_CLKSOURCE) != 0 ? cpu : cpu / EXTERNAL_REFERENCE_DIVIDER;
}

uint64_t SysTick::cycles_since_start() const { return ps_to_cycles(board_.now() - state_.started, state_.start_hz); }

uint32_t SysTick::current_value() const { return running() ? counted_value() : peek(SYST_CVR); }

uint32_t SysTick::counted_value() const
{
    const uint64_t c = cycles_since_start();
    const uint64_t period = static_cast<uint64_t>(peek(SYST_RVR)) + 1U;
    if (c <= state_.start_value) {
        return static_cast<uint32_t>(state_.start_value - c);
    }
    // After the first zero, the next cycle reloads, then it counts down again.
    const uint64_t into_period = (c - state_.start_value - 1U) % period;
    return static_cast<uint32_t>(peek(SYST_RVR) - into_period);
}

void SysTick::freeze()
{
    poke(SYST_CVR, counted_value());
    if (state_.zero_event != 0) {
        board_.clock().cancel(state_.zero_event);
        state_.zero_event = 0;
    }
}

void SysTick::start_counting()
{
    state_.started = board_.now();
    state_.start_value = peek(SYST_CVR);
    state_.start_hz = counting_hz();
    // From a non-zero value the first zero is `start_value` cycles away; from zero the counter
    // first reloads, which is not a count to zero.
    state_.next_zero_cycle = state_.start_value != 0 ? state_.start_value : static_cast<uint64_t>(peek(SYST_RVR)) + 1U;
    schedule_next_zero();
}

void SysTick::schedule_next_zero()
{
    if (state_.zero_event != 0) {
        board_.clock().cancel(state_.zero_event);
        state_.zero_event = 0;
    }
    if (state_.start_hz == 0 || peek(SYST_RVR) == 0) {
        return;  // no clock, or a reload of 0: the counter never counts down to zero again
    }
    state_.zero_event =
        board_.clock().schedule_at(state_.started + ceil_cycles_to_ps(state_.next_zero_cycle, state_.start_hz),
                                   [this] { reached_zero(); });
}

void SysTick::reached_zero()
{
    state_.zero_event = 0;
    ++wraps_;
    poke(SYST_CSR, peek(SYST_CSR) | SYST_CSR_COUNTFLAG);
    if ((peek(SYST_CSR) & SYST_CSR_TICKINT) != 0) {
        board_.pend_exception(EXCEPTION_SYSTICK);
    }
    state_.next_zero_cycle += static_cast<uint64_t>(peek(SYST_RVR)) + 1U;
    schedule_next_zero();
}

void SysTick::on_reset()
{
    if (state_.zero_event != 0) {
        board_.clock().cancel(state_.zero_event);
    }
    state_ = {};
}

}  // namespace vboard
