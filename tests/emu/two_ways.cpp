/*
 * Plays a list of script commands on a board made for that one call, driven either by the native
 * firmware or by the emulated image. The report callback, the random words, the probes and the
 * script driver are all in place before the firmware starts. Board reports, the driver and the
 * chosen runner share one list of lines, so their messages stay in the order they were said. The
 * runner's counts and the driver's verdict are copied into the record only after the firmware run
 * has returned.
 */
#include "tests/emu/two_ways.hpp"

#include <filesystem>

#include "emu/image/image.hpp"
#include "emu/runner.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "sim/probe/screen.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/off_chip/panel.hpp"
#include "vboard/peripherals/rng.hpp"

namespace two_ways {

sim::Command wait(uint64_t ms) { return sim::Command{sim::Op::wait, 0, ms, {}, {}, {}}; }
sim::Command tap(vboard::Button button) { return sim::Command{sim::Op::tap, 0, sim::TAP_DEFAULT_MS, {button}, {}, {}}; }
sim::Command idle(uint64_t ms) { return sim::Command{sim::Op::idle, 0, ms, {}, {}, {}}; }
// A probe with nothing attached yet: `run` fills it in.
sim::Command look() { return sim::Command{sim::Op::probe, 0, 0, {}, {}, {}}; }

bool image_built() { return std::filesystem::exists(IMAGE); }

RunRecord run(Way way, const std::vector<sim::Command>& commands, const std::vector<uint32_t>& random_words,
              const Emulation& emulation)
{
    vboard::Board board;
    board.trace().set_enabled(emulation.trace);
    RunRecord outcome;
    auto say = [&outcome](const std::string& line) { outcome.lines.push_back(line); };
    board.on_report([&](const std::string& line) {
        ++outcome.reports;
        say(line);
    });
    board.get<vboard::Rng>().set_words(random_words);

    sim::Script script{commands};
    // Each probe keeps references to the local board and record, so it may only be called during
    // this run. The probes are set before the script is moved into the driver, since the local
    // copy is given up there.
    for (sim::Command& c : script.commands) {
        if (c.op == sim::Op::probe) {
            c.probe = [&board, &outcome] {
                outcome.looks.push_back(
                    Look{vboard::seen_picture(board).rgb, sim::scanned_frame(board), vboard::backlight(board)});
            };
        }
    }
    sim::ScriptDriver driver(board, std::move(script), say);
    driver.start();
    if (way == Way::native) {
        const host::RunSummary s =
            host::run_firmware(board, host::FirmwareEntry{board::reset_handler, board::systick_handler}, say);
        outcome.resets = s.resets;
        outcome.bus_faults = s.bus_faults;
        outcome.hard_faults = s.bus_faults;
    } else {
        const emu::RunSummary s = emu::run_image(board, emu::read_image(IMAGE), say, emulation.options);
        outcome.resets = s.resets;
        outcome.bus_faults = s.bus_faults;
        outcome.hard_faults = s.hard_faults;
        outcome.instructions = s.instructions;
        outcome.skipped = s.skipped;
    }
    // A script that failed does not count as finished, even if the driver got to its end.
    outcome.finished = driver.finished() && !driver.failed();
    outcome.trace = board.trace().accesses();
    return outcome;
}

}  // namespace two_ways
