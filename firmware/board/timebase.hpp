// The millisecond timebase and delays.
#pragma once

#include <cstdint>

namespace board {

// Incremented by the SysTick exception once a millisecond; read as 32-bit modular differences.
extern volatile uint32_t tick_ms;
// 1 once the SysTick interrupt runs, so that tick_ms advances.
extern volatile uint8_t tick_running;

// The millisecond counter as the main thread reads it.
uint32_t tick_read();

void systick_handler();
void timebase_start();
void delay_ms(uint32_t n);
void busy_wait_ms(uint32_t n);
// The SysTick wraps busy_wait_ms(n) waits for: n + 1, without wrapping past the largest count.
uint32_t busy_wait_wraps(uint32_t n);

}  // namespace board
