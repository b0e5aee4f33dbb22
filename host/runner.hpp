// Runs the native firmware on a virtual board from its reset handler, as the board would after
// power-on, and starts it again after every system reset.
#pragma once

#include <functional>
#include <string>

#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"

namespace host {

// The firmware's entry points, handed in by the program that links the firmware.
struct FirmwareEntry {
    void (*reset_handler)();
    void (*systick_handler)();
};

struct RunSummary {
    unsigned resets = 0;      // system resets the firmware requested
    unsigned bus_faults = 0;  // each one taken as a HardFault, which resets the system
    unsigned stalls = 0;      // a wait that could never end, which ended the run
};

// Binds `board`, runs the firmware until vboard::StopRun, and unbinds. `say` gets one line per reset and
// bus fault (panel violations and other reports reach it through the board's report listener).
RunSummary run_firmware(vboard::Board& board, const FirmwareEntry& entry,
                        const std::function<void(const std::string&)>& say);

}  // namespace host
