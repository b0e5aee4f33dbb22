// Runs the native firmware on a virtual board from its reset handler, as the board would after
// power-on, and starts it again after every system reset.
#pragma once

#include <functional>
#include <string>

#include "vboard/board.hpp"

namespace host {

// Thrown by whatever drives a run (a script, a test) to end it; it unwinds out of the firmware.
struct StopRun {};

// The firmware's entry points, handed in by the program that links the firmware.
struct FirmwareEntry {
    void (*reset_handler)();
    void (*systick_handler)();
};

struct RunSummary {
    unsigned resets = 0;      // system resets the firmware requested
    unsigned bus_faults = 0;  // each one taken as a HardFault, which resets the system
};

// Binds `board`, runs the firmware until StopRun, and unbinds. `say` gets one line per reset and
// bus fault (panel violations and other reports reach it through the board's report listener).
RunSummary run_firmware(vboard::Board& board, const FirmwareEntry& entry,
                        const std::function<void(const std::string&)>& say);

// "12.345 ms": virtual time for messages.
std::string format_time(vboard::Picoseconds time);

}  // namespace host
