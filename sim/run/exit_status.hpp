// The exit statuses of mandelsim, as its README promises them.
#pragma once

namespace sim {

constexpr int EXIT_CLEAN = 0;          // the run or the render did all it was asked, nothing went wrong
constexpr int EXIT_WENT_WRONG = 1;     // the firmware or the board went wrong, or a file could not be written
constexpr int EXIT_REFUSED = 2;        // a command line, script or image that was refused before anything ran
constexpr int EXIT_INTERRUPTED = 130;  // Ctrl-C, as a shell reports a process ended by SIGINT

}  // namespace sim
