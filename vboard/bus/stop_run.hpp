// What ends a run from outside the firmware, in both ways of running it.
#pragma once

namespace vboard {

// Thrown by whatever drives a run (a script, a test, a window) to end it; it unwinds out of the
// firmware (native) or out of the core's slice loop (emulated).
struct StopRun {};

}  // namespace vboard
