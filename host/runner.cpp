/*
 * Runs the firmware in a loop on one board, where the way control leaves the reset handler decides
 * what follows. A requested reset or a bus fault is counted, reported and followed by another
 * start; a return, a stall or StopRun ends the loop.
 */
#include "host/runner.hpp"

#include <cstdio>

#include "host/native.hpp"

namespace host {

RunSummary run_firmware(vboard::Board& board, const FirmwareEntry& entry,
                        const std::function<void(const std::string&)>& say)
{
    RunSummary summary;
    bind(&board);
    set_exception_handler(vboard::EXCEPTION_SYSTICK, entry.systick_handler);
    for (;;) {
        try {
            entry.reset_handler();
            say("the firmware returned from its reset handler at " + vboard::format_time(board.now()));
            break;
        } catch (const ResetUnwind&) {
            ++summary.resets;
            say("reset at " + vboard::format_time(board.now()) + ": system reset requested");
        } catch (const vboard::BusFault& fault) {
            // The core would take a HardFault, whose handler resets the system.
            ++summary.bus_faults;
            say(std::string(fault.what()) + " at " + vboard::format_time(board.now()) + "; HardFault, reset");
        } catch (const Stalled& stalled) {
            ++summary.stalls;
            say(stalled.line);
            break;
        } catch (const vboard::StopRun&) {
            break;
        }
        // Reached only after a reset or a bus fault, so the summary's counts carry over while the
        // board starts afresh.
        board.reset();
    }
    set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
    bind(nullptr);
    return summary;
}

}  // namespace host
