// The exit statuses of mandelsim, as its README promises them, and how a run comes to one.
#pragma once

namespace sim {

constexpr int EXIT_CLEAN = 0;          // the run or the render did all it was asked, nothing went wrong
constexpr int EXIT_WENT_WRONG = 1;     // the firmware or the board went wrong, or a file could not be written
constexpr int EXIT_REFUSED = 2;        // a command line, script or image that was refused before anything ran
constexpr int EXIT_INTERRUPTED = 130;  // Ctrl-C, as a shell reports a process ended by SIGINT

// How a run ended, as far as its status goes.
struct RunOutcome {
    bool emulator_failed = false;  // the emulator could not run the image
    bool interrupted = false;      // Ctrl-C
    bool script_finished = false;
    bool script_failed = false;  // a command of the script could not be carried out
    bool files_written = true;   // every output the run was asked for
    unsigned faults = 0;         // the firmware's faults and the board's reports of a rule broken
};

// Ctrl-C is 130 only when what was written is whole; a run is clean only when it did all its
// script asked and nothing went wrong on the way.
constexpr int exit_status(const RunOutcome& outcome)
{
    if (outcome.emulator_failed) {
        return EXIT_REFUSED;
    }
    if (outcome.interrupted && outcome.files_written) {
        return EXIT_INTERRUPTED;
    }
    const bool clean =
        outcome.script_finished && !outcome.script_failed && outcome.files_written && outcome.faults == 0;
    return clean ? EXIT_CLEAN : EXIT_WENT_WRONG;
}

}  // namespace sim
