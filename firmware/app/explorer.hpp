// The interactive explorer: pan, zoom, new colours and leave, on the release of a button.
#pragma once

#include <cstdint>

namespace app {

// The core's cycles that the last picture drawn whole took, from the renderer's call to its
// return (the cycle counter runs from board_init on). A variable in DTCM, which no cache stands
// in front of, so that a debugger reading it while the core runs sees the last value.
extern uint32_t last_frame_cycles;

// Renders the first view, then acts on button releases until EXIT is released; returns 1 then.
uint32_t explorer_run();

}  // namespace app
