// `mandelsim run`: power the virtual board on and run the firmware from reset under a script.
#pragma once

#include <ostream>

#include "sim/run/run_options.hpp"

namespace CLI {
class App;
}

namespace sim {


// The demo that runs when no script is given.
extern const char* const DEMO_SCRIPT;

CLI::App* add_run_command(CLI::App& app, RunOptions& options);

// Runs the script (or the demo); every event of the run is a line on `out`, every problem a line
// on `err`. 0 only when the script ran to its end with no bus fault, HardFault, lockup or panel
// violation; 1 when one happened; 2 for a refused command line, script or image; 130 after Ctrl-C,
// in any wait.
// Unless headless, and when there is a display, the run is in a window: a script still runs, but
// there is no demo, and the run ends when the window is closed; `record` then gets what was
// pressed in it.
int run_command(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sim
