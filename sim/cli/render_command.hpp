// mandelsim render: one picture, drawn as the board draws it, by the firmware's own renderer.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

namespace sim {

struct RenderOptions {
    std::string view;
    std::string palette;
    std::string rng;
    std::string png;
    std::string raw;
    unsigned png_scale = 1;
};

CLI::App* add_render_command(CLI::App& app, RenderOptions& options);

// 0 when every requested file was written; otherwise one line on `err` and nothing written. A
// view the board draws otherwise than one may expect (too deep for single precision, turned
// over) is drawn, with a line on `out` that says so.
int render_command(const RenderOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sim
