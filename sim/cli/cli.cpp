#include "sim/cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "mandelbrot_version.hpp"
#include "sim/cli/render_command.hpp"
#include "sim/cli/run_command.hpp"
#include "sim/run/exit_status.hpp"

namespace sim {

namespace {

// Ends every refused command line: the one line a user reads tells where the options are.
constexpr const char* HELP_HINT = ". Run with --help for more information.";

// The library's message without a closing full stop, so that the hint follows as a sentence.
std::string without_full_stop(std::string message)
{
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// This program's own file, for commands it prints to be run again: argv[0] when it names a
// path, else what the kernel says was executed (a name found through PATH).
std::string program_path(const char* argv0)
{
    const std::string named = argv0 != nullptr ? argv0 : "";
    std::error_code ec;
    if (named.find('/') != std::string::npos) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(named, ec);
        if (!ec) {
            return resolved.string();
        }
    }
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        return std::string(exe, static_cast<std::size_t>(n));
    }
    return named.empty() ? std::string("mandelsim") : named;
}

}  // namespace

int run_mandelsim(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{"mandelsim: the Mandelbrot explorer without the board", "mandelsim"};
    app.set_version_flag("--version", std::string("mandelsim ") + mandelbrot::VERSION, "Print the version and exit");
    RenderOptions render_options;
    CLI::App* render = add_render_command(app, render_options);
    RunOptions run_options;
    run_options.program = program_path(argc > 0 ? argv[0] : nullptr);
    CLI::App* run = add_run_command(app, run_options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // The library's own codes (105, 109, ...) mean nothing to a caller: a refused command
        // line is one status. The line ends with where to look next.
        err << "mandelsim: " << without_full_stop(e.what()) << HELP_HINT << '\n';
        return EXIT_REFUSED;
    }
    if (render->parsed()) {
        return render_command(render_options, out, err);
    }
    if (run->parsed()) {
        return run_command(run_options, out, err);
    }
    err << "mandelsim: a subcommand is required: render or run" << HELP_HINT << '\n';
    return EXIT_REFUSED;
}

}  // namespace sim
