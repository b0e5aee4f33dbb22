/*
 * Defines the run subcommand and carries it out. add_run_command ties the options to fields of
 * RunOptions, with validators that refuse malformed values while parsing. run_command later takes
 * the filled struct, asks refusal_of about the combinations the parser did not judge, and only
 * then builds a RunSession, opens it and runs it. The exit status is the session's own, or
 * EXIT_REFUSED when a step before the run returns a line.
 */
#include "sim/cli/run_command.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>

#include "sim/cli/refusals.hpp"
#include "sim/output/picture_file.hpp"
#include "sim/output/printable.hpp"
#include "sim/probe/wire_probe.hpp"
#include "sim/run/exit_status.hpp"
#include "sim/run/run_session.hpp"

namespace sim {

// The first ZOOM_IN is the key that leaves the title, so shot 02 shows the first view and shot 03
// the first actual zoom. The text starts right after the opening parenthesis, so the script has no
// blank first line.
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

int run_command(const RunOptions& options, std::ostream& out, std::ostream& err)
{
    // Problems go to err through printable, because a line may quote a name the user typed.
    // Progress goes to out and is flushed line by line, so that a reader on a pipe sees it while
    // the run is still going.
    auto complain = [&err](const std::string& line) { err << "mandelsim run: " << printable(line) << '\n'; };
    auto say = [&out](const std::string& line) { out << line << '\n' << std::flush; };
    // Asked before the session exists, so a refused combination has no effect beyond its message.
    if (const std::string line = refusal_of(options); !line.empty()) {
        complain(line);
        return EXIT_REFUSED;
    }
    // The two lambdas are declared before the session and so outlive it, as do the streams they
    // hold by reference.
    RunSession session(options, say, complain);
    // An empty line means the session opened; run() is reached only then.
    if (const std::string line = session.open(); !line.empty()) {
        complain(line);
        return EXIT_REFUSED;
    }
    return session.run();
}

namespace {

// A file to read: a name that is given, and not a folder (a missing file is said when it is
// read). The option parser puts the option's name before what is said.
CLI::Validator named_file()
{
    // A validator answers with an empty string to accept the value and with the message to refuse
    // it.
    return CLI::Validator(
        [](const std::string& name) {
            std::error_code ec;
            if (name.empty()) {
                return std::string("an empty name");
            }
            // The overload with an error code does not throw: a path that is missing or cannot be
            // examined gives false and passes here.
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
            // Only the form is judged here. "+80", "0x50" and "123456" are refused, while "70000"
            // passes and is left to the range check that is combined with this validator.
            const bool digits = !text.empty() && text.size() <= PORT_DIGITS_MOST &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                return "'" + printable(text) + "' is not a port: a decimal number from 0 to 65535";
            }
            return std::string();
        },
        "PORT");
}

constexpr uint32_t DEVICE_ID_MOST = 0xFFF;  // DEV_ID is 12 bits wide

// A device id as DBGMCU IDCODE's DEV_ID gives it: 0x and up to three hexadecimal digits.
CLI::Validator device_id()
{
    return CLI::Validator(
        [](const std::string& text) {
            // The length limits demand one to three digits after the prefix: "0x450" and "0x45"
            // pass, "0x", "0x1234" and "450" do not. The prefix must have a small x, and the
            // search for other characters starts behind it, at index 2.
            const bool hex = text.size() > 2 && text.size() <= 5 && text.compare(0, 2, "0x") == 0 &&
                             text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
            if (!hex) {
                return "'" + printable(text) + "' is not a device id: 0x and three hexadecimal digits, as 0x450";
            }
            return std::string();
        },
        "0xID");
}

}  // namespace

// The parser keeps references to the fields of `options`, and the --device-id callback keeps one
// to the struct itself, so `options` must stay alive and in place until parsing is over.
CLI::App* add_run_command(CLI::App& app, RunOptions& options)
{
    CLI::App* run = app.add_subcommand("run", "power the virtual board on and run the firmware from reset");
    run->add_flag("--native", options.native, "run the host build of the firmware");
    run->add_option("--image", options.image, "the ARM image to run in the emulator (FILE.elf)")->check(named_file());
    run->add_flag("--run-idle", options.run_idle,
                  "emulated: run every idle loop instead of counting its passes (same run, slower)");
    run->add_option("--script", options.script, "commands to run, one per line (default: the built-in demo)")
        ->check(named_file());
    run->add_option("--rng", options.rng, "the first words the random-number generator delivers, W1,W2,...");
    run->add_option("--seed", options.seed, "the seed the generator goes on from after those words");
    run->add_flag("--headless", options.headless, "no window: run the script and write its pictures");
    // The default shown in the help is the value options.out holds at this moment, so a change to
    // it after this call would not appear there.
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
    run->add_option("--vcd", options.vcd, "write the board's wires as a value change dump (FILE)");
    run->add_flag("--vcd-pixels", options.vcd_pixels,
                  "the LCD's pixel clock and data lines in the dump too (short runs)");
    // The range starts at 1 because given() reads a limit of 0 as no --vcd-limit at all.
    run->add_option("--vcd-limit", options.vcd_limit_mb,
                    "the size in MB at which the dump stops, at a whole record; the run goes on (default " +
                        std::to_string(VCD_DEFAULT_LIMIT_MB) + ")")
        ->check(CLI::Range(1U, MOST_VCD_LIMIT_MB));
    run->add_option("--profile", options.profile,
                    "emulated: write the run's profile in callgrind's format (FILE, for KCachegrind)");
    // Both parts of the check must pass: decimal_port for the way the number is written, Range for
    // its size. 0 is accepted, so a negative gdb_port is what stands for no debugger.
    run->add_option("--gdb", options.gdb_port,
                    "serve GDB's remote protocol on 127.0.0.1:PORT (0: any free port); the core "
                    "waits at reset for the debugger")
        ->check(decimal_port() & CLI::Range(0, 65535));
    run->add_option("--stlink", options.stlink_port,
                    "serve the stlink-server protocol on 127.0.0.1:PORT for OpenOCD (0: any "
                    "free port); the core waits at reset for the debugger")
        ->check(decimal_port() & CLI::Range(0, 65535));
    run->add_flag("--blank", options.blank, "leave RAM empty: the debugger loads the image");
    run->add_option("--flash", options.flash,
                    "the board's flash and option bytes, kept across runs (FILE; made erased, with the "
                    "factory option bytes, when missing); without --image nothing is loaded into RAM and "
                    "the board boots as its option bytes say")
        ->check(CLI::Validator(
            [](const std::string& name) { return name.empty() ? std::string("an empty name") : std::string(); },
            "FILE"));
    // A callback is used because the text is hexadecimal and the field is an int. The check runs
    // before it, so stoul sees only a prefix and hexadecimal digits: "0x450" becomes 1104. Three
    // digits reach at most 0xFFF, so the mask changes no accepted value.
    run->add_option_function<std::string>(
           "--device-id",
           [&options](const std::string& text) {
               options.device_id = static_cast<int>(std::stoul(text, nullptr, 16) & DEVICE_ID_MOST);
           },
           "the device id DBGMCU IDCODE answers (default 0x480, this line; 0x450 presents an H743)")
        ->check(device_id());
    // Must stay after the last option is added: option_named looks the names up in `run` and
    // throws for one that is not there yet.
    install_parser_refusals(*run);
    return run;
}

}  // namespace sim
