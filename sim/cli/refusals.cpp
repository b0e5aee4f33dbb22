/*
 * Applies the REFUSALS table in two stages. Before parsing, rows without a line become relations
 * between the parser's options; after it, refusal_of tests the rows with a line against the filled
 * RunOptions. Both stages look options up by name and throw logic_error for a name they don't
 * know.
 */
#include "sim/cli/refusals.hpp"

#include <CLI/CLI.hpp>

#include <stdexcept>

namespace sim {

namespace {

bool any_given(const RunOptions& options, const Refusal& row)
{
    for (std::string_view other : row.others) {
        // A row with one other option leaves the second slot empty; given() would throw on that
        // empty name.
        if (!other.empty() && given(options, other)) {
            return true;
        }
    }
    return false;
}

bool broken(const RunOptions& options, const Refusal& row)
{
    if (!given(options, row.option)) {
        return false;
    }
    // For example, --blank with --gdb satisfies its needs row, while --blank alone breaks it.
    return row.rule == Rule::excludes ? any_given(options, row) : !any_given(options, row);
}

CLI::Option* option_named(CLI::App& run, std::string_view name)
{
    CLI::Option* option = run.get_option_no_throw(std::string(name));
    if (option == nullptr) {
        throw std::logic_error("a refusal names an option the command does not have: " + std::string(name));
    }
    return option;
}

}  // namespace

bool given(const RunOptions& options, std::string_view option)
{
    // Ports and the device id count as given from 0 up, since port 0 is a real request for a free
    // port. The dump limit can use 0 for "not given" because its accepted range starts at 1.
    const struct {
        std::string_view name;
        bool given;
    } names[] = {
        {"--native", options.native},
        {"--image", !options.image.empty()},
        {"--run-idle", options.run_idle},
        {"--headless", options.headless},
        {"--record", !options.record.empty()},
        {"--vcd", !options.vcd.empty()},
        {"--vcd-pixels", options.vcd_pixels},
        {"--vcd-limit", options.vcd_limit_mb != 0},
        {"--profile", !options.profile.empty()},
        {"--gdb", options.gdb_port >= 0},
        {"--stlink", options.stlink_port >= 0},
        {"--blank", options.blank},
        {"--flash", !options.flash.empty()},
        {"--device-id", options.device_id >= 0},
    };
    for (const auto& n : names) {
        if (n.name == option) {
            return n.given;
        }
    }
    throw std::logic_error("a refusal names an option the run does not know: " + std::string(option));
}

std::string refusal_of(const RunOptions& options)
{
    for (const Refusal& row : REFUSALS) {
        if (!row.line.empty() && broken(options, row)) {
            return std::string(row.line);
        }
    }
    return {};
}

void install_parser_refusals(CLI::App& run)
{
    for (const Refusal& row : REFUSALS) {
        if (!row.line.empty()) {
            continue;
        }
        CLI::Option* option = option_named(run, row.option);
        for (std::string_view other : row.others) {
            if (other.empty()) {
                continue;
            }
            if (row.rule == Rule::excludes) {
                option->excludes(option_named(run, other));
            } else {
                // Two others here would both be required, whereas broken() is content with one;
                // the needs rows left to the parser therefore name a single other.
                option->needs(option_named(run, other));
            }
        }
    }
}

}  // namespace sim
