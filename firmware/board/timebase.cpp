#include "firmware/board/timebase.hpp"

#include "firmware/board/clocks_hz.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/scb.hpp"
#include "firmware/board/systick.hpp"

namespace board {

FIRMWARE_ZERO_INIT volatile uint32_t tick_ms;
FIRMWARE_ZERO_INIT volatile uint8_t tick_running;

namespace {

// Counting on the processor clock, its interrupt still off.
constexpr reg::Value<systick::Csr> ON_PROCESSOR_CLOCK = systick::CSR_ENABLE.mask() | systick::CSR_CLKSOURCE.mask();
constexpr uint8_t HIGHEST_PRIORITY = 0;
constexpr uint32_t MOST_WRAPS = 0xFFFFFFFF;

}  // namespace

uint32_t tick_read() { return reg::load_shared(tick_ms); }

void systick_handler() { tick_ms = tick_ms + 1U; }

void timebase_start()
{
    reg::write32(systick::RVR, systick::reload_for(core_clock_hz / systick::MS_PER_S));
    reg::write32(systick::CVR, systick::CVR_CLEAR);
    reg::write32(systick::CSR, ON_PROCESSOR_CLOCK);
    reg::set_bits(systick::CSR, systick::CSR_TICKINT.mask());
    reg::write8(scb::SHPR3_SYSTICK_PRIORITY, HIGHEST_PRIORITY);
    tick_running = 1;
}

void delay_ms(uint32_t n)
{
    if (tick_running == 1) {
        // Ends at the (n + 1)-th increment: the first one falls anywhere in the first millisecond.
        const uint32_t start = tick_read();
        while (tick_read() - start <= n) {
        }
        return;
    }
    busy_wait_ms(n);
}

uint32_t busy_wait_wraps(uint32_t n) { return n == MOST_WRAPS ? MOST_WRAPS : n + 1U; }

void busy_wait_ms(uint32_t n)
{
    // Reading CSR clears COUNTFLAG, so a wrap from before the call is not counted.
    (void)reg::read32(systick::CSR);
    const uint32_t wraps = busy_wait_wraps(n);
    for (uint32_t i = 0; i < wraps; ++i) {
        while (reg::read_field(systick::CSR, systick::CSR_COUNTFLAG) == 0) {
        }
    }
}

}  // namespace board
