// The native way: the firmware's register seam answered by a virtual board.
//
// Time model: every register access lets REGISTER_ACCESS_STEP of virtual time pass, every read
// of the millisecond counter TICK_READ_STEP. After each step the core side takes the pending
// exception the board's arbiter picks (running the firmware's handler synchronously, unless
// PRIMASK is set or a handler of the same or higher priority is running) and carries out a
// requested system reset by unwinding out of the firmware with ResetUnwind.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/bus/board.hpp"

namespace host {

constexpr vboard::Picoseconds REGISTER_ACCESS_STEP = 1 * vboard::PS_PER_US;
// A poll of the millisecond counter stands for the work the firmware does between two polls:
// the renderer polls once a row, so a frame of 240 rows takes 60 ms of virtual time.
constexpr vboard::Picoseconds TICK_READ_STEP = 250 * vboard::PS_PER_US;

// Thrown out of the firmware when the system reset that it requested takes effect.
struct ResetUnwind {};

// Thrown out of the firmware when it waits for a register that can never change; `line` says
// when it began to wait, and for what.
struct Stalled {
    std::string line;
};

// The board that the seam talks to; null until bound.
void bind(vboard::Board* board);
vboard::Board& board();
bool bound();

using ExceptionHandler = void (*)();
void set_exception_handler(unsigned number, ExceptionHandler handler);

// Lets `duration` of virtual time pass, then takes pending exceptions and a requested reset.
void step(vboard::Picoseconds duration);

// The firmware's own RAM variables back to their start-up values (zero, or their initial value),
// as the start-up code leaves them. For tests that call firmware routines without a reset.
void restore_firmware_ram();

}  // namespace host
