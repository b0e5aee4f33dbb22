/*
 * Turns the options of the run subcommand into one simulated run. The inputs are parsed and
 * checked first, then the window opens, and only then is the board made and handed to the script
 * driver and to the firmware, native or emulated. add_run_command binds the fields of a RunOptions
 * that must outlive the parse, since the CLI library writes into them and run_command reads them
 * afterwards. Refused input or an exception from the emulator gives 2, a run with any failure
 * gives 1, and a clean one gives 0.
 */
#include "sim/run_command.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "emu/image.hpp"
#include "emu/runner.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "sim/numbers.hpp"
#include "sim/output_files.hpp"
#include "sim/recorder.hpp"
#include "sim/script.hpp"
#include "sim/script_driver.hpp"
#include "vboard/board.hpp"
#include "vboard/rng.hpp"

namespace sim {

// Goes through parse_script just as a script file's text does, so a mistake in it shows up at run
// time, as an error that starts with "demo".
const char* const DEMO_SCRIPT = R"(# The built-in demo: the title, a key, the first picture, two zoom-ins, a pan, new colours,
# then EXIT, which resets the board back to its title.
wait 400
shot 01-title.png
tap ZOOM_IN
idle 300
shot 02-first-view.png
tap ZOOM_IN
idle 300
shot 03-zoom-in.png
tap ZOOM_IN
idle 300
shot 04-zoom-in-again.png
tap LEFT
idle 300
shot 05-pan-left.png
tap RECOLOUR
idle 300
shot 06-new-colours.png
tap EXIT
wait 400
shot 07-title-after-reset.png
)";

namespace {

// On false, `text` keeps what it held. An empty file is no failure: inserting nothing sets failbit
// on `all`, but str() still gives an empty string.
bool read_text(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The comment that opens a recording: the command line that replays it headless.
std::vector<std::string> replay_heading(const RunOptions& options, const std::filesystem::path& record)
{
    std::string line = "mandelsim run";
    // With neither option given, the line names no image, and the replay takes the default one as
    // this run did.
    if (options.native) {
        line += " --native";
    } else if (!options.image.empty()) {
        line += " --image " + options.image;
    }
    if (!options.rng.empty()) {
        line += " --rng " + options.rng;
    }
    if (!options.seed.empty()) {
        line += " --seed " + options.seed;
    }
    line += " --headless --out " + options.out + " --script " + record.string();
    return {"a session in the mandelsim window, at the virtual times the board saw it; replay it with", "  " + line};
}

// Says what the window's F12 wrote and writes the recording, ended at `end`; false when
// something could not be written.
bool window_outputs_written(const Window& window, std::optional<Recording>& recording,
                            const std::filesystem::path& record_file, vboard::Picoseconds end,
                            const std::function<void(const std::string&)>& say)
{
    for (const auto& file : shots_written(window)) {
        say("wrote " + file);
    }
    // A failed shot does not stop the recording from being written; both results end up in this
    // one flag.
    bool written = !shot_failed(window);
    if (recording) {
        recording->end(end / vboard::PS_PER_MS);
        const std::string text = recording->text();
        if (const std::string error = write_outputs({{record_file, {text.begin(), text.end()}}}); !error.empty()) {
            say("--record: " + error);
            written = false;
        } else {
            say("wrote " + record_file.string());
        }
    }
    return written;
}

}  // namespace

int run_command(const RunOptions& options, std::ostream& out, std::ostream& err)
{
    auto complain = [&err](const std::string& line) { err << "mandelsim run: " << line << '\n'; };
    // Flushed at each line, so that a reader on a pipe sees an event when it happens and not when
    // the buffer fills.
    auto say = [&out](const std::string& line) { out << line << '\n' << std::flush; };
    std::vector<uint32_t> words;
    if (!options.rng.empty()) {
        if (const std::string error = parse_word_list(options.rng, words); !error.empty()) {
            complain("--rng: " + error);
            return 2;
        }
    }
    std::vector<uint32_t> seed;
    if (!options.seed.empty()) {
        // Exactly one word is accepted, so "1,2" is refused. The vector stays empty when no seed
        // is given, which keeps that case apart from a seed of 0.
        if (const std::string error = parse_words(options.seed, 1, seed); !error.empty()) {
            complain("--seed: " + error);
            return 2;
        }
    }
    std::string text = DEMO_SCRIPT;
    if (!options.script.empty() && !read_text(options.script, text)) {
        complain("cannot read script '" + options.script + "'");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    // The folder itself is tested, not the result of create_directories, which returns false for
    // one that already exists. A plain file of that name is refused here.
    if (!std::filesystem::is_directory(options.out, ec)) {
        complain("cannot create output folder '" + options.out + "'");
        return 2;
    }
    std::filesystem::path record_file;
    // Without --record the path stays empty, and the tests below take that to mean that nothing is
    // to be recorded.
    if (!options.record.empty()) {
        if (options.headless) {
            complain("--record: a headless run has no window to record");
            return 2;
        }
        if (const std::string error = check_record_file(options.record, options.out, record_file); !error.empty()) {
            complain("--record: " + error);
            return 2;
        }
    }
    ParseResult parsed = parse_script(text, options.out);
    if (!parsed.script) {
        complain((options.script.empty() ? std::string("demo") : options.script) + ": " + parsed.error);
        return 2;
    }
    emu::Image image;
    // A native run calls firmware linked into this program, so no image file is needed and `image`
    // stays empty.
    if (!options.native) {
        try {
            image = emu::read_image(options.image.empty() ? BUILT_IMAGE : options.image);
        } catch (const emu::ImageError& e) {
            complain(e.what());
            return 2;
        }
    }

    std::string problem;
    // A window that fails to open does not refuse the run: the problem is printed, and with a null
    // handle the run goes on to the script's end as a headless one does. Every use of the window
    // below must therefore test it first.
    WindowHandle window = options.headless ? nullptr : open_window(options.window, problem);
    if (!problem.empty()) {
        say(problem);
    }
    if (!window && !record_file.empty()) {
        say("--record: no window, nothing recorded");
    }
    // The window session is given a pointer to this object, so it is filled before attach and must
    // stay in place until its text is written after the run.
    std::optional<Recording> recording;
    if (window) {
        say(key_map_text());
        if (!record_file.empty()) {
            recording.emplace(replay_heading(options, record_file));
        }
        if (options.script.empty()) {
            parsed.script->commands.clear();  // no demo: the person plays
        }
    }

    // Only now is the board powered on.
    auto board = std::make_unique<vboard::Board>();
    auto& rng = board->get<vboard::Rng>();
    // Set before the firmware starts, so that its first draws already come from these words.
    rng.set_words(words);
    if (!seed.empty()) {
        rng.set_seed(seed.front());
    }
    // Resets and faults also go to the window's status line.
    auto say_event = [&say, &window](const std::string& line) {
        say(line);
        if (window) {
            note_event(*window, line);
        }
    };
    board->on_report(say_event);
    // The script is moved from here, so any change to its commands has to come earlier, as the
    // clearing of the demo does. With a window the run outlasts the script; without one, the
    // script's end stops it. The driver gets plain `say`, which keeps its lines off the window's
    // status line.
    ScriptDriver driver(*board, std::move(*parsed.script), say,
                        window ? AtScriptEnd::go_on : AtScriptEnd::stop_run);
    driver.start();
    if (window) {
        attach(*window, *board,
               WindowSession{options.native ? "native" : "emulated", options.out, recording ? &*recording : nullptr, say});
    }
    unsigned faults = 0;
    // Either runner returns only when the run is over, so the driver, the window and the report
    // callback must all be in place by now.
    if (options.native) {
        const host::RunSummary summary =
            host::run_firmware(*board, host::FirmwareEntry{board::reset_handler, board::systick_handler}, say_event);
        faults = summary.bus_faults;
    } else {
        try {
            const emu::RunSummary summary = emu::run_image(*board, image, say_event);
            // The sum is only compared with zero below, so it does not matter if one mishap adds
            // to both counters.
            faults = summary.bus_faults + summary.hard_faults;
        } catch (const std::runtime_error& e) {  // the image does not fit, or the emulator cannot run it
            complain(e.what());
            return 2;
        }
    }
    for (const auto& file : driver.written()) {
        say("wrote " + file);
    }
    // Called outside the && chain below, so that the recording is written even after a script that
    // failed. A run without a window counts as having written everything.
    const bool window_wrote = !window || window_outputs_written(*window, recording, record_file, board->now(), say);
    // A script that finishes without a fault still gives 1 if the board reported a single broken
    // rule.
    const bool clean =
        driver.finished() && !driver.failed() && window_wrote && faults == 0 && board->reports().empty();
    return clean ? 0 : 1;
}

// The returned subcommand belongs to `app`, so the pointer is good only as long as `app` lives.
CLI::App* add_run_command(CLI::App& app, RunOptions& options)
{
    CLI::App* run = app.add_subcommand("run", "power the virtual board on and run the firmware from reset");
    run->add_flag("--native", options.native, "run the host build of the firmware");
    run->add_option("--image", options.image, "the ARM image to run in the emulator (FILE.elf)");
    run->add_option("--script", options.script, "commands to run, one per line (default: the built-in demo)");
    run->add_option("--rng", options.rng, "the first words the random-number generator delivers, W1,W2,...");
    run->add_option("--seed", options.seed, "the seed the generator goes on from after those words");
    run->add_flag("--headless", options.headless, "no window: run the script and write its pictures");
    // The default shown in the help is taken from `options.out` at this moment, so the field must
    // hold its default before this call.
    run->add_option("--out", options.out, "the folder for pictures")->capture_default_str();
    // The range is checked during the parse, so a scale of 0 or 9 is refused before run_command is
    // reached.
    run->add_option("--scale", options.window.scale, "window scale")->check(CLI::Range(1, 8));
    run->add_option("--record", options.record, "write what is pressed in the window as a script (FILE inside --out)");
    return run;
}

}  // namespace sim
