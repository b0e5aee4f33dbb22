#include "sim/cli/run_command.hpp"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "emu/debug/gdb_server.hpp"
#include "emu/debug/loopback.hpp"
#include "emu/debug/stlink_server.hpp"
#include "emu/image/code_map.hpp"
#include "emu/image/image.hpp"
#include "emu/profile/callgrind.hpp"
#include "emu/profile/profiler.hpp"
#include "emu/runner.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "sim/run/exit_status.hpp"
#include "sim/run/fault_loop.hpp"
#include "sim/run/interrupt.hpp"
#include "sim/cli/numbers.hpp"
#include "sim/output/output_files.hpp"
#include "sim/output/picture_file.hpp"
#include "sim/output/printable.hpp"
#include "sim/script/recorder.hpp"
#include "sim/script/script.hpp"
#include "sim/script/script_driver.hpp"
#include "sim/output/stream_file.hpp"
#include "sim/probe/wire_probe.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/rng.hpp"

namespace sim {

const char* const DEMO_SCRIPT =
    R"(# The built-in demo: the title, a key, the first picture, two zoom-ins, a pan, new colours,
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

constexpr const char* REPLAY_FOLDER_SUFFIX = "-replay";
constexpr std::size_t READ_CHUNK = 65536;

// "" and the file's text, or the system's reason it cannot be read.
std::string read_text(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    std::string all;
    char chunk[READ_CHUNK];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        if (n == 0) {
            break;
        }
        all.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    text = std::move(all);
    return {};
}

// The image a run takes by default is one the build makes: when it is not there, say how.
std::string built_image_hint(const RunOptions& options)
{
    std::error_code ec;
    if (!options.image.empty() || std::filesystem::exists(BUILT_IMAGE, ec)) {
        return {};
    }
    return " (build it with 'make build-firmware', or name one with --image)";
}

// The folder a replay writes to: beside the recorded one, so that its shots stay as they were.
std::filesystem::path replay_folder(const std::string& out)
{
    std::filesystem::path folder = std::filesystem::absolute(out).lexically_normal();
    if (!folder.has_filename()) {
        folder = folder.parent_path();  // "out/" names the folder "out"
    }
    return folder.string() + REPLAY_FOLDER_SUFFIX;
}

// The comment that opens a recording: the command line that replays it headless, wherever it
// is run from.
std::vector<std::string> replay_heading(const RunOptions& options, const std::filesystem::path& record)
{
    std::string line = shell_word(options.program) + " run";
    if (options.native) {
        line += " --native";
    } else if (!options.image.empty()) {
        line += " --image " + shell_word(std::filesystem::absolute(options.image).string());
    }
    if (!options.rng.empty()) {
        line += " --rng " + shell_word(options.rng);
    }
    if (!options.seed.empty()) {
        line += " --seed " + shell_word(options.seed);
    }
    line += " --headless --out " + shell_word(replay_folder(options.out).string()) + " --script " +
            shell_word(std::filesystem::absolute(record).lexically_normal().string());
    return {"a session in the mandelsim window, at the virtual times the board saw it; replay it with", "  " + line};
}

// Writes the recording, ended at `end`; false when it, or one of F12's shots, could not be
// written.
bool window_outputs_written(const Window& window, std::optional<Recording>& recording,
                            const std::filesystem::path& record_file, vboard::Picoseconds end,
                            const std::function<void(const std::string&)>& say)
{
    bool written = !shot_failed(window);
    if (recording) {
        recording->end(end / vboard::PS_PER_MS);
        const std::string text = recording->text();
        if (const std::string error = write_outputs({{record_file, {text.begin(), text.end()}}}); !error.empty()) {
            say("--record: " + error);
            written = false;
        } else {
            say("wrote " + printable(record_file.string()));
        }
    }
    return written;
}


// The output folder, made with the folders above it that are missing; unless kept, the ones it
// made are removed again (a refused run leaves nothing behind).
class OutputFolder {
public:
    // "" or the system's reason the folder cannot be there.
    std::string make(const std::filesystem::path& folder)
    {
        std::error_code ec;
        for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
            made_.push_back(p);
            if (p == p.parent_path()) {
                break;
            }
        }
        std::filesystem::create_directories(folder, ec);
        std::error_code look;
        if (std::filesystem::is_directory(folder, look)) {
            return {};
        }
        if (std::filesystem::exists(folder, look)) {
            return "it is a file, not a folder";
        }
        return ec ? ec.message() : std::string("it is not a folder");
    }
    void keep() { made_.clear(); }
    ~OutputFolder()
    {
        for (const auto& p : made_) {  // innermost first
            std::error_code ec;
            std::filesystem::remove(p, ec);
        }
    }
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

private:
    std::vector<std::filesystem::path> made_;
};

// Where the recording goes: a relative name inside the output folder, where the shots it
// replays to also go; any other path as it stands.
std::filesystem::path record_path(const RunOptions& options)
{
    const std::filesystem::path named(options.record);
    return named.is_absolute() ? named : std::filesystem::path(options.out) / named;
}

// The files named on the command line: each one the user can write, none of them twice, nor one
// the script writes; the dump is opened, emptied, before the board powers on.
std::string open_run_files(const RunOptions& options, const Script& script, StreamFile& vcd)
{
    std::vector<NamedOutput> named;
    if (!options.record.empty()) {
        named.push_back({"--record", record_path(options)});
    }
    if (!options.profile.empty()) {
        named.push_back({"--profile", options.profile});
    }
    const std::size_t vcd_at = named.size();
    if (!options.vcd.empty()) {
        named.push_back({"--vcd", options.vcd});
    }
    std::vector<std::filesystem::path> script_files;
    for (const Command& command : script.commands) {
        if (!command.file.empty()) {
            script_files.push_back(command.file);
        }
    }
    std::vector<OutputTarget> targets;
    if (const std::string error = check_named_outputs(named, script_files, targets); !error.empty()) {
        return error;
    }
    return options.vcd.empty() ? std::string() : vcd.open(targets.at(vcd_at));
}

// The status line while the core stands still for a debugger, or waits for one.
std::string held_status(bool connected, uint16_t port)
{
    return connected ? "halted (debugger)" : "waiting for a debugger on 127.0.0.1:" + std::to_string(port);
}

// What the firmware did wrong in a run, however it ran.
struct RunFaults {
    unsigned count = 0;
};

RunFaults run_firmware_on(vboard::Board& board, const RunOptions& options, const emu::Image& image,
                          const std::function<void(const std::string&)>& say, emu::DebugPort* debugger,
                          emu::Profiler* profiler)
{
    if (options.native) {
        const host::RunSummary summary =
            host::run_firmware(board, host::FirmwareEntry{board::reset_handler, board::systick_handler}, say);
        return {summary.bus_faults + summary.stalls};
    }
    emu::RunOptions emulation;
    emulation.skip_idle = !options.run_idle;
    emulation.debugger = debugger;
    emulation.profiler = profiler;
    const emu::RunSummary summary = emu::run_image(board, image, say, emulation);
    return {summary.bus_faults + summary.hard_faults + summary.lockups + summary.clock_stops + summary.stalls};
}

// The profile written whole at the end of the run; false when it could not be.
bool profile_written(const RunOptions& options, emu::Profiler& profiler, const emu::CodeMap& code,
                     const std::string& image, const std::function<void(const std::string&)>& say)
{
    const std::string text = emu::callgrind_text(profiler.finish(), code, image);
    if (const std::string error = write_outputs({{options.profile, {text.begin(), text.end()}}}); !error.empty()) {
        say("--profile: " + error);
        return false;
    }
    say("wrote " + printable(options.profile));
    return true;
}

}  // namespace

int run_command(const RunOptions& options, std::ostream& out, std::ostream& err)
{
    auto complain = [&err](const std::string& line) { err << "mandelsim run: " << printable(line) << '\n'; };
    auto say = [&out](const std::string& line) { out << line << '\n' << std::flush; };
    std::vector<uint32_t> words;
    if (!options.rng.empty()) {
        if (const std::string error = parse_word_list(options.rng, words); !error.empty()) {
            complain("--rng: " + error);
            return EXIT_REFUSED;
        }
    }
    std::vector<uint32_t> seed;
    if (!options.seed.empty()) {
        if (const std::string error = parse_words(options.seed, 1, seed); !error.empty()) {
            complain("--seed: " + error);
            return EXIT_REFUSED;
        }
    }
    std::string text = DEMO_SCRIPT;
    if (!options.script.empty()) {
        if (const std::string why = read_text(options.script, text); !why.empty()) {
            complain("cannot read script '" + options.script + "': " + why);
            return EXIT_REFUSED;
        }
    }
    const bool debugged = options.gdb_port >= 0;
    const bool probed = options.stlink_port >= 0;
    if (debugged && options.native) {
        complain("--gdb debugs the emulated image; it cannot be used with --native");
        return EXIT_REFUSED;
    }
    if (probed && options.native) {
        complain("--stlink debugs the emulated image; it cannot be used with --native");
        return EXIT_REFUSED;
    }
    const bool profiled = !options.profile.empty();
    if (profiled && options.native) {
        complain("--profile profiles the emulated image; it cannot be used with --native");
        return EXIT_REFUSED;
    }
    if (profiled && options.blank) {
        complain("--profile needs the image's symbols; it cannot be used with --blank");
        return EXIT_REFUSED;
    }
    if (options.blank && !debugged && !probed) {
        complain("--blank leaves RAM for a debugger to load: it needs --gdb or --stlink");
        return EXIT_REFUSED;
    }
    // The board exists from here on, but is powered on only when the firmware starts.
    auto board = std::make_unique<vboard::Board>();
    emu::Image image;  // --blank: nothing in RAM until the debugger loads it
    emu::CodeMap code;
    if (!options.native && !options.blank) {
        try {
            image = emu::read_image(options.image.empty() ? BUILT_IMAGE : options.image);
            emu::check_fits(*board, image);
            if (profiled) {
                code = emu::read_code_map(image.path);
            }
        } catch (const emu::ImageError& e) {
            complain(e.what() + built_image_hint(options));
            return EXIT_REFUSED;
        }
    }
    if (!options.record.empty() && options.headless) {
        complain("--record: a headless run has no window to record");
        return EXIT_REFUSED;
    }
    // Before any folder is made: a port in use refuses the run and leaves nothing behind.
    std::unique_ptr<emu::GdbServer> debugger;
    if (debugged) {
        try {
            debugger = std::make_unique<emu::GdbServer>(static_cast<uint16_t>(options.gdb_port), say);
        } catch (const emu::GdbServerError& e) {
            complain(e.what());
            return EXIT_REFUSED;
        }
    }
    std::unique_ptr<emu::StlinkServer> probe;
    if (probed) {
        try {
            probe = std::make_unique<emu::StlinkServer>(static_cast<uint16_t>(options.stlink_port), say);
        } catch (const emu::ListenError& e) {
            complain(e.what());
            return EXIT_REFUSED;
        }
    }
    OutputFolder folder;
    if (const std::string why = folder.make(options.out); !why.empty()) {
        complain("cannot create output folder '" + options.out + "': " + why);
        return EXIT_REFUSED;
    }
    const std::filesystem::path record_file = options.record.empty() ? std::filesystem::path() : record_path(options);
    ParseResult parsed = parse_script(text, options.out);
    if (!parsed.script) {
        complain((options.script.empty() ? std::string("demo") : options.script) + ": " + parsed.error);
        return EXIT_REFUSED;
    }
    StreamFile vcd_file;
    if (const std::string error = open_run_files(options, *parsed.script, vcd_file); !error.empty()) {
        complain(error);
        return EXIT_REFUSED;
    }
    folder.keep();
    if (debugger) {
        say("gdb server listening on 127.0.0.1:" + std::to_string(debugger->port()));
    }
    if (probe) {
        say("stlink server listening on 127.0.0.1:" + std::to_string(probe->port()));
    }
    emu::DebugPort* debug_port = debugger ? static_cast<emu::DebugPort*>(debugger.get()) : probe.get();

    std::string problem;
    WindowHandle window = options.headless ? nullptr : open_window(options.window, problem);
    if (!problem.empty()) {
        say(problem);
    }
    if (!window && !record_file.empty()) {
        say("--record: no window, nothing recorded");
    }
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

    auto& rng = board->get<vboard::Rng>();
    rng.set_words(words);
    if (!seed.empty()) {
        rng.set_seed(seed.front());
    }
    FaultLoopWatch watch(say);
    // Resets and faults also go to the window's status line.
    auto line = [&watch, &window](const std::string& l) {
        watch.line(l);
        if (window) {
            note_event(*window, l);
        }
    };
    board->on_report(line);
    std::optional<WireProbe> wires;
    if (!options.vcd.empty()) {
        wires.emplace(*board, vcd_file, options.vcd_pixels);
    }
    ScriptDriver driver(*board, std::move(*parsed.script), line, window ? AtScriptEnd::go_on : AtScriptEnd::stop_run);
    driver.tell_written(say);
    driver.scale_shots(options.png_scale);
    driver.start();
    // A window ends the run on Ctrl-C by itself (SDL turns it into a quit).
    std::optional<InterruptCatcher> catcher;
    if (window) {
        attach(*window, *board,
               WindowSession{options.native ? "native" : "emulated", options.out, recording ? &*recording : nullptr,
                             say, options.png_scale});
        // The board stays drawn while the debugger holds the core, and before it comes.
        if (debugger) {
            debugger->while_waiting([&window, &debugger] {
                refresh_while_held(*window, held_status(debugger->connected(), debugger->port()));
            });
        }
        if (probe) {
            probe->while_waiting(
                [&window, &probe] { refresh_while_held(*window, held_status(probe->connected(), probe->port())); });
        }
    } else {
        catcher.emplace();
        catcher->watch(*board);
        if (debugger) {
            debugger->end_waits_when(&InterruptCatcher::caught);
        }
        driver.before_each_command(&InterruptCatcher::stop_if_caught);
    }
    if (options.on_power_on) {
        options.on_power_on(*board);
    }
    std::optional<emu::Profiler> profiler;
    if (profiled) {
        profiler.emplace(*board, code);
    }
    RunFaults faults;
    try {
        faults = run_firmware_on(*board, options, image, line, debug_port, profiler ? &*profiler : nullptr);
    } catch (const std::runtime_error& e) {  // the image does not fit, or the emulator cannot run it
        complain(e.what());
        if (debugger) {
            debugger->run_failed();
        }
        return EXIT_REFUSED;
    }
    watch.finish();
    bool files_written = true;
    if (wires) {
        const bool stopped_by_file = wires->failed();
        files_written = wires->finish();
        if (!files_written) {
            say("--vcd: " + vcd_file.error() +
                (stopped_by_file ? "; the run ends at " + vboard::format_time(board->now()) : ""));
        } else {
            say("wrote " + printable(options.vcd));
        }
    }
    if (profiler && !profile_written(options, *profiler, code, image.path, say)) {
        files_written = false;
    }
    const bool interrupted = catcher && InterruptCatcher::caught();
    if (interrupted) {
        say("interrupted (Ctrl-C) at " + vboard::format_time(board->now()));
    }
    const bool window_wrote = !window || window_outputs_written(*window, recording, record_file, board->now(), say);
    const bool clean = driver.finished() && files_written && !driver.failed() && window_wrote && faults.count == 0 &&
                       board->reports().empty();
    const int status = interrupted && files_written ? EXIT_INTERRUPTED : clean ? EXIT_CLEAN : EXIT_WENT_WRONG;
    if (debugger) {
        debugger->run_ended(status);
    }
    if (probe) {
        probe->run_ended();
    }
    return status;
}

namespace {

// A file to read: a name that is given, and not a folder (a missing file is said when it is
// read). The option parser puts the option's name before what is said.
CLI::Validator named_file()
{
    return CLI::Validator(
        [](const std::string& name) {
            std::error_code ec;
            if (name.empty()) {
                return std::string("an empty name");
            }
            if (std::filesystem::is_directory(name, ec)) {
                return "'" + printable(name) + "' is a folder, not a file";
            }
            return std::string();
        },
        "FILE");
}

constexpr std::size_t PORT_DIGITS_MOST = 5;  // 65535

// A port is a decimal number as it is written: no sign, no spaces, no 0x.
CLI::Validator decimal_port()
{
    return CLI::Validator(
        [](const std::string& text) {
            const bool digits = !text.empty() && text.size() <= PORT_DIGITS_MOST &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                return "'" + printable(text) + "' is not a port: a decimal number from 0 to 65535";
            }
            return std::string();
        },
        "PORT");
}

}  // namespace

CLI::App* add_run_command(CLI::App& app, RunOptions& options)
{
    CLI::App* run = app.add_subcommand("run", "power the virtual board on and run the firmware from reset");
    auto* native = run->add_flag("--native", options.native, "run the host build of the firmware");
    auto* image = run->add_option("--image", options.image, "the ARM image to run in the emulator (FILE.elf)")
                      ->check(named_file());
    native->excludes(image);
    image->excludes(native);
    auto* run_idle = run->add_flag("--run-idle", options.run_idle,
                                   "emulated: run every idle loop instead of counting its passes (same run, slower)");
    native->excludes(run_idle);
    run_idle->excludes(native);
    run->add_option("--script", options.script, "commands to run, one per line (default: the built-in demo)")
        ->check(named_file());
    run->add_option("--rng", options.rng, "the first words the random-number generator delivers, W1,W2,...");
    run->add_option("--seed", options.seed, "the seed the generator goes on from after those words");
    run->add_flag("--headless", options.headless, "no window: run the script and write its pictures");
    run->add_option("--out", options.out, "the folder for pictures")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string& name) { return name.empty() ? std::string("an empty name") : std::string(); },
            "DIR"));
    run->add_option("--scale", options.window.scale, "window scale")->check(CLI::Range(1, 8));
    run->add_option("--png-scale", options.png_scale, "shots drawn N times larger, each pixel an N x N square")
        ->check(CLI::Range(1U, MOST_PNG_SCALE));
    run->add_option("--record", options.record,
                    "write what is pressed in the window as a script (FILE; a relative one inside --out)");
    CLI::Option* vcd = run->add_option("--vcd", options.vcd, "write the board's wires as a value change dump (FILE)");
    run->add_flag("--vcd-pixels", options.vcd_pixels,
                  "the LCD's pixel clock and data lines in the dump too (short runs)")
        ->needs(vcd);
    run->add_option("--profile", options.profile,
                    "emulated: write the run's profile in callgrind's format (FILE, for KCachegrind)");
    CLI::Option* gdb = run->add_option("--gdb", options.gdb_port,
                                       "serve GDB's remote protocol on 127.0.0.1:PORT (0: any free port); the core "
                                       "waits at reset for the debugger")
                           ->check(decimal_port() & CLI::Range(0, 65535));
    CLI::Option* stlink = run->add_option("--stlink", options.stlink_port,
                                          "serve the stlink-server protocol on 127.0.0.1:PORT for OpenOCD (0: any "
                                          "free port); the core waits at reset for the debugger")
                              ->check(decimal_port() & CLI::Range(0, 65535));
    stlink->excludes(gdb);
    run->add_flag("--blank", options.blank, "leave RAM empty: the debugger loads the image");
    native->excludes(gdb);
    return run;
}

}  // namespace sim
