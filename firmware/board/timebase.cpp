#include "firmware/board/timebase.hpp"

#include "firmware/board/clocks_hz.hpp"
#include "firmware/board/reg.hpp"

namespace board {

FIRMWARE_ZERO_INIT volatile uint32_t tick_ms;
FIRMWARE_ZERO_INIT volatile uint8_t tick_running;

namespace {

constexpr uint32_t SYST_CSR = 0xE000E010;
constexpr uint32_t SYST_RVR = 0xE000E014;
constexpr uint32_t SYST_CVR = 0xE000E018;
constexpr uint32_t SYST_CSR_ON_PROCESSOR_CLOCK = 0x5;  // ENABLE, CLKSOURCE; TICKINT off
constexpr uint32_t SYST_CSR_TICKINT = 1U << 1;
constexpr uint32_t SYST_CSR_COUNTFLAG = 1U << 16;
// The SysTick priority: the top byte of SHPR3, written as one byte.
constexpr uint32_t SHPR3_SYSTICK_PRIORITY = 0xE000ED23;
constexpr uint8_t HIGHEST_PRIORITY = 0;
constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t MOST_WRAPS = 0xFFFFFFFF;

}  // namespace

uint32_t tick_read() { return reg::load_shared(tick_ms); }

void systick_handler() { tick_ms = tick_ms + 1U; }

void timebase_start()
{
    reg::write32(SYST_RVR, core_clock_hz / MS_PER_S - 1U);
    reg::write32(SYST_CVR, 0);
    reg::write32(SYST_CSR, SYST_CSR_ON_PROCESSOR_CLOCK);
    reg::set_bits(SYST_CSR, SYST_CSR_TICKINT);
    reg::write8(SHPR3_SYSTICK_PRIORITY, HIGHEST_PRIORITY);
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
    (void)reg::read32(SYST_CSR);
    const uint32_t wraps = busy_wait_wraps(n);
    for (uint32_t i = 0; i < wraps; ++i) {
        while ((reg::read32(SYST_CSR) & SYST_CSR_COUNTFLAG) == 0) {
        }
    }
}

}  // namespace board
