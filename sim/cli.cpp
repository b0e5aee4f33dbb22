/*
 * Parses the mandelsim arguments and runs the subcommand they name. Each add function ties an
 * option struct to its subcommand, parsing fills that struct, and the matching command function
 * then reads it; a command line refused here ends in EXIT_REFUSED.
 */
#include "sim/cli.hpp"

#include <CLI/CLI.hpp>

#include <ostream>

#include "sim/exit_status.hpp"
#include "sim/render_command.hpp"
#include "sim/run_command.hpp"

namespace sim {

int run_mandelsim(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{"mandelsim: the Mandelbrot explorer without the board", "mandelsim"};
    RenderOptions render_options;
    CLI::App* render = add_render_command(app, render_options);
    RunOptions run_options;
    CLI::App* run = add_run_command(app, run_options);
    // The two help exceptions derive from ParseError, so their handlers must come first: otherwise
    // a request for help would be reported as a refused command line.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // The library's own codes (105, 109, ...) mean nothing to a caller: a refused command
        // line is one status.
        err << "mandelsim: " << e.what() << '\n';
        return EXIT_REFUSED;
    }
    if (render->parsed()) {
        return render_command(render_options, err);
    }
    if (run->parsed()) {
        return run_command(run_options, out, err);
    }
    err << "mandelsim: a subcommand is required: render or run\n";
    return EXIT_REFUSED;
}

}  // namespace sim
