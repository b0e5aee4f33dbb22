#include "sim/run/run_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "emu/debug/loopback.hpp"
#include "emu/profile/callgrind.hpp"
#include "emu/profile/cycle_estimate.hpp"
#include "emu/profile/profiler.hpp"
#include "emu/runner.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "sim/run/numbers.hpp"
#include "sim/output/output_files.hpp"
#include "sim/output/printable.hpp"
#include "sim/probe/wire_probe.hpp"
#include "sim/run/board_flash.hpp"
#include "sim/run/fault_loop.hpp"
#include "sim/run/interrupt.hpp"
#include "sim/run/report_bound.hpp"
#include "sim/script/recorder.hpp"
#include "sim/script/script_driver.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/rng.hpp"

namespace sim {

extern const char* const DEMO_SCRIPT;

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
                            const RunSession::Say& say)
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

// Where the recording goes: a relative name inside the output folder, where the shots it
// replays to also go; any other path as it stands.
std::filesystem::path record_path(const RunOptions& options)
{
    const std::filesystem::path named(options.record);
    return named.is_absolute() ? named : std::filesystem::path(options.out) / named;
}

// A board with its own flash boots as its option bytes say: RAM holds an image only when one
// is named.
bool image_preloaded(const RunOptions& options)
{
    return !options.native && !options.blank && (options.flash.empty() || !options.image.empty());
}

// The files the run reads, which no output may overwrite.
std::vector<NamedInput> files_read(const RunOptions& options)
{
    std::vector<NamedInput> read;
    if (!options.script.empty()) {
        read.push_back({"--script " + options.script, options.script});
    }
    if (image_preloaded(options)) {
        read.push_back(options.image.empty() ? NamedInput{std::string("the image ") + BUILT_IMAGE, BUILT_IMAGE}
                                             : NamedInput{"--image " + options.image, options.image});
    }
    return read;
}

// The files named on the command line: each one the user can write, none of them twice, nor one
// the script writes, nor one the run reads; the dump is opened, emptied, before the board powers
// on.
std::string open_run_files(const RunOptions& options, const Script& script, StreamFile& vcd)
{
    std::vector<NamedOutput> named;
    if (!options.record.empty()) {
        named.push_back({"--record", record_path(options)});
    }
    if (!options.profile.empty()) {
        named.push_back({"--profile", options.profile});
    }
    if (!options.flash.empty()) {
        named.push_back({"--flash", options.flash});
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
    if (const std::string error = check_named_outputs(named, script_files, targets, files_read(options));
        !error.empty()) {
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
unsigned run_firmware_on(vboard::Board& board, const RunOptions& options, const emu::Image& image,
                         const RunSession::Say& say, emu::DebugPort* debugger, emu::Profiler* profiler)
{
    if (options.native) {
        const host::RunSummary summary =
            host::run_firmware(board, host::FirmwareEntry{board::reset_handler, board::systick_handler}, say);
        return summary.bus_faults + summary.stalls;
    }
    emu::RunOptions emulation;
    emulation.skip_idle = !options.run_idle;
    emulation.debugger = debugger;
    emulation.profiler = profiler;
    const emu::RunSummary summary = emu::run_image(board, image, say, emulation);
    return summary.bus_faults + summary.hard_faults + summary.lockups + summary.clock_stops + summary.stalls;
}

// The profile written whole at the end of the run; false when it could not be.
bool profile_written(const RunOptions& options, emu::Profiler& profiler, const emu::CodeMap& code,
                     const std::string& image, const RunSession::Say& say)
{
    emu::Profile profile = profiler.finish();
    // The estimate is made here, once per distinct run of code, so that the run itself does not
    // wait for llvm-mca; without LLVM's tools the profile has instructions alone.
    try {
        emu::BlockCycles model;
        emu::add_cycle_estimate(profile, code, model);
    } catch (const emu::BlockCyclesError& e) {
        say(std::string("--profile: no cycle estimate (") + e.what() + ")");
    }
    const std::string text = emu::callgrind_text(profile, code, image);
    if (const std::string error = write_outputs({{options.profile, {text.begin(), text.end()}}}); !error.empty()) {
        say("--profile: " + error);
        return false;
    }
    say("wrote " + printable(options.profile));
    return true;
}

// The dump closed with its line; false when it could not be written whole.
bool vcd_written(WireProbe& wires, const StreamFile& file, const RunOptions& options, const vboard::Board& board,
                 const RunSession::Say& say)
{
    const bool stopped_by_file = wires.failed();
    if (!wires.finish()) {
        say("--vcd: " + file.error() +
            (stopped_by_file ? "; the run ends at " + vboard::format_time(board.now()) : ""));
        return false;
    }
    say("wrote " + printable(options.vcd));
    return true;
}

}  // namespace

RunSession::RunSession(const RunOptions& options, Say say, Say complain)
    : options_(options), say_(std::move(say)), complain_(std::move(complain))
{
}

RunSession::~RunSession() = default;

std::string RunSession::open()
{
    if (std::string why = read_inputs(); !why.empty()) {
        return why;
    }
    // Before any folder is made: a port in use refuses the run and leaves nothing behind.
    if (std::string why = open_servers(); !why.empty()) {
        return why;
    }
    if (std::string why = make_outputs(); !why.empty()) {
        return why;
    }
    // From the line that names the port on, Ctrl-C is the run's: a client's script may send it
    // as soon as it reads the line.
    catcher_.emplace();
    if (gdb_) {
        say_("gdb server listening on 127.0.0.1:" + std::to_string(gdb_->port()));
    }
    if (stlink_) {
        say_("stlink server listening on 127.0.0.1:" + std::to_string(stlink_->port()));
    }
    return {};
}

std::string RunSession::read_inputs()
{
    if (!options_.rng.empty()) {
        if (const std::string error = parse_word_list(options_.rng, rng_words_); !error.empty()) {
            return "--rng: " + error;
        }
    }
    if (!options_.seed.empty()) {
        if (const std::string error = parse_words(options_.seed, 1, seed_); !error.empty()) {
            return "--seed: " + error;
        }
    }
    script_text_ = DEMO_SCRIPT;
    if (!options_.script.empty()) {
        if (const std::string why = read_text(options_.script, script_text_); !why.empty()) {
            return "cannot read script '" + options_.script + "': " + why;
        }
    }
    board_ = std::make_unique<vboard::Board>();
    if (options_.device_id >= 0) {
        board_->get<vboard::Dbgmcu>().set_device_id(static_cast<uint16_t>(options_.device_id));
    }
    return read_image();
}

std::string RunSession::read_image()
{
    if (!image_preloaded(options_)) {
        if (!options_.profile.empty() && !options_.native) {
            return "--profile needs the image's symbols: with --flash, name the image with --image";
        }
        return {};
    }
    try {
        image_ = emu::read_image(options_.image.empty() ? BUILT_IMAGE : options_.image);
        emu::check_fits(*board_, image_);
        if (!options_.profile.empty()) {
            code_ = emu::read_code_map(image_.path);
        }
    } catch (const emu::ImageError& e) {
        return e.what() + built_image_hint(options_);
    }
    return {};
}

std::string RunSession::open_servers()
{
    try {
        if (options_.gdb_port >= 0) {
            gdb_ = std::make_unique<emu::GdbServer>(static_cast<uint16_t>(options_.gdb_port), say_,
                                                    options_.debugger_silence);
        }
        if (options_.stlink_port >= 0) {
            stlink_ = std::make_unique<emu::StlinkServer>(static_cast<uint16_t>(options_.stlink_port), say_,
                                                          options_.debugger_silence);
        }
    } catch (const emu::LoopbackError& e) {
        return e.what();
    }
    return {};
}

std::string RunSession::make_outputs()
{
    if (const std::string why = folder_.make(options_.out); !why.empty()) {
        return "cannot create output folder '" + options_.out + "': " + why;
    }
    if (!options_.record.empty()) {
        record_file_ = record_path(options_);
    }
    ParseResult parsed = parse_script(script_text_, options_.out);
    if (!parsed.script) {
        return (options_.script.empty() ? std::string("demo") : options_.script) + ": " + parsed.error;
    }
    script_ = std::move(parsed.script);
    if (const std::string error = open_run_files(options_, *script_, vcd_file_); !error.empty()) {
        return error;
    }
    // Once the file is known to be one the run may write. A board that had no flash file yet gets
    // one at once, as it leaves the factory.
    if (!options_.flash.empty()) {
        if (const std::string why = load_board_flash(*board_, options_.flash, flash_created_); !why.empty()) {
            return "--flash: " + why;
        }
        if (flash_created_ && !flash_saved()) {
            return "--flash: " + flash_error_;
        }
    }
    folder_.keep();
    return {};
}

std::vector<emu::DebugServer*> RunSession::servers()
{
    std::vector<emu::DebugServer*> all;
    if (gdb_) {
        all.push_back(gdb_.get());
    }
    if (stlink_) {
        all.push_back(stlink_.get());
    }
    return all;
}

// Whole or not at all: the file is written beside and renamed into place.
bool RunSession::flash_saved()
{
    if (const std::string error = write_outputs({{options_.flash, board_flash_bytes(*board_)}}); !error.empty()) {
        flash_error_ = error;
        return false;
    }
    return true;
}

emu::DebugPort* RunSession::debug_port()
{
    if (gdb_) {
        return gdb_.get();
    }
    return stlink_.get();
}

int RunSession::run()
{
    std::string problem;
    WindowHandle window = options_.headless ? nullptr : open_window(options_.window, problem);
    if (!problem.empty()) {
        say_(problem);
    }
    if (!window && !record_file_.empty()) {
        say_("--record: no window, nothing recorded");
    }
    std::optional<Recording> recording;
    if (window) {
        say_(key_map_text());
        if (!record_file_.empty()) {
            recording.emplace(replay_heading(options_, record_file_));
        }
        if (options_.script.empty()) {
            script_->commands.clear();  // no demo: the person plays
        }
    }

    auto& rng = board_->get<vboard::Rng>();
    rng.set_words(rng_words_);
    if (!seed_.empty()) {
        rng.set_seed(seed_.front());
    }
    ReportBound bound(say_);
    FaultLoopWatch watch([&bound, &watch](const std::string& l) { bound.say(l, watch.looped()); });
    // Resets and faults also go to the window's status line.
    auto line = [&watch, &window](const std::string& l) {
        watch.line(l);
        if (window) {
            note_event(*window, l);
        }
    };
    board_->on_report([&bound, &line](const std::string& l) {
        if (bound.admit_rule()) {
            line(l);
        }
    });
    std::optional<WireProbe> wires;
    if (!options_.vcd.empty()) {
        const unsigned limit_mb = options_.vcd_limit_mb != 0 ? options_.vcd_limit_mb : VCD_DEFAULT_LIMIT_MB;
        vcd_file_.limit_to(uint64_t{limit_mb} * VCD_BYTES_PER_MB);
        wires.emplace(*board_, vcd_file_, options_.vcd_pixels, line);
    }
    ScriptDriver driver(*board_, std::move(*script_), line, window ? AtScriptEnd::go_on : AtScriptEnd::stop_run);
    driver.tell_written(say_);
    driver.scale_shots(options_.png_scale);
    if (options_.script_starts_when) {
        driver.start_when(options_.script_starts_when);
    }
    driver.start();
    // Ctrl-C ends the run at the next look on the board's clock, or in any wait for a debugger.
    catcher_->watch(*board_);
    driver.before_each_command(&InterruptCatcher::stop_if_caught);
    for (emu::DebugServer* server : servers()) {
        server->end_waits_when(&InterruptCatcher::caught);
    }
    vcd_file_.give_up_when(&InterruptCatcher::caught);
    if (window) {
        attach(*window, *board_,
               WindowSession{options_.native ? "native" : "emulated", options_.out, recording ? &*recording : nullptr,
                             say_, options_.png_scale});
        // The board stays drawn while the debugger holds the core, and before it comes.
        for (emu::DebugServer* server : servers()) {
            server->while_waiting(
                [server, &window] { refresh_while_held(*window, held_status(server->connected(), server->port())); });
        }
    }
    if (options_.on_power_on) {
        options_.on_power_on(*board_);
    }
    std::optional<emu::Profiler> profiler;
    if (!options_.profile.empty()) {
        profiler.emplace(*board_, code_);
    }
    // The file follows the flash as it is programmed: each time a bank is locked again after a
    // change, the option bytes are programmed, or the board resets.
    bool flash_kept = true;
    if (!options_.flash.empty()) {
        board_->get<vboard::FlashInterface>().on_settled([this, &flash_kept] {
            if (flash_kept && !flash_saved()) {
                flash_kept = false;
                say_("--flash: " + flash_error_);
            }
        });
    }
    RunOutcome outcome;
    try {
        outcome.faults =
            run_firmware_on(*board_, options_, image_, line, debug_port(), profiler ? &*profiler : nullptr);
    } catch (const std::runtime_error& e) {  // the image does not fit, or the emulator cannot run it
        complain_(e.what());
        if (gdb_) {
            gdb_->run_failed();
        }
        outcome.emulator_failed = true;
        return exit_status(outcome);
    }
    watch.finish();
    bound.finish();
    if (wires && !vcd_written(*wires, vcd_file_, options_, *board_, say_)) {
        outcome.files_written = false;
    }
    if (profiler && !profile_written(options_, *profiler, code_, image_.path, say_)) {
        outcome.files_written = false;
    }
    outcome.interrupted = InterruptCatcher::caught();
    if (outcome.interrupted) {
        say_("interrupted (Ctrl-C) at " + vboard::format_time(board_->now()));
    } else if (window && closed(*window)) {
        say_("the window was closed at " + vboard::format_time(board_->now()) +
             (driver.finished() ? "" : ", before the script ended"));
    }
    if (window && !window_outputs_written(*window, recording, record_file_, board_->now(), say_)) {
        outcome.files_written = false;
    }
    outcome.script_finished = driver.finished();
    outcome.script_failed = driver.failed();
    outcome.faults += static_cast<unsigned>(board_->reports().size());
    const int status = exit_status(outcome);
    tell_run_ended(status);
    return status;
}

void RunSession::tell_run_ended(int status)
{
    if (gdb_) {
        gdb_->run_ended(status);
    }
    if (stlink_) {
        stlink_->run_ended();
    }
}

}  // namespace sim
