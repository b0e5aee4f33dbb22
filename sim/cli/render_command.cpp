#include "sim/cli/render_command.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "firmware/app/palette_seed.hpp"
#include "firmware/app/render.hpp"
#include "firmware/app/view.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/rcc.hpp"
#include "host/native.hpp"
#include "sim/run/exit_status.hpp"
#include "sim/run/numbers.hpp"
#include "sim/output/output_files.hpp"
#include "sim/output/picture_file.hpp"
#include "sim/output/printable.hpp"
#include "vboard/bus/board.hpp"

namespace sim {

namespace {

constexpr std::size_t VIEW_VALUES = 3;
constexpr std::size_t PALETTE_VALUES = 3;
constexpr std::size_t RNG_WORDS = 3;
// Far beyond what the seeding gives (0.3 ... 2.49), small enough that every channel sum fits an
// integer.
constexpr float LARGEST_COEFFICIENT = 100.0F;

struct Failure {
    std::string message;
    int status = EXIT_REFUSED;  // a command line refused before anything was drawn
};

// The frame's bounds are kept in single precision: a frame beyond its range (a zoom of 0 makes
// it infinitely wide) has no picture, and turning such a bound into a single is undefined.
bool frame_fits_single(const app::View& view)
{
    // The firmware's own formula, e^zoom - 1 (not expm1): the check must see the bounds it computes.
    // cppcheck-suppress unpreciseMathCall
    const double half_width = 1.0 / (std::exp(view.zoom) - 1.0);
    const double half_height = (half_width * app::FRAME_ROWS) / app::FRAME_COLUMNS;
    const auto largest = static_cast<double>(std::numeric_limits<float>::max());
    for (double bound : {view.centre_x - half_width, half_width + view.centre_x, view.centre_y - half_height,
                         half_height + view.centre_y}) {
        if (!(std::fabs(bound) <= largest)) {
            return false;
        }
    }
    return true;
}

// The gap between a single next to `value` and the next one up: two points closer than this
// at that place are one number to the renderer.
float single_spacing(float value)
{
    const float magnitude = std::fabs(value);
    return std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude;
}

// Whether neighbouring pixels along a side still fall on different singles.
bool pixels_apart(float low, float high, unsigned pixels)
{
    const float widest = std::max(std::fabs(low), std::fabs(high));
    return std::fabs(high - low) / static_cast<float>(pixels) >= single_spacing(widest);
}

// What a view looks like that the board draws, though not as one might expect: said, then drawn.
std::vector<std::string> view_notes(const app::View& view)
{
    std::vector<std::string> notes;
    app::Viewport viewport{};
    app::view_to_viewport(view, viewport);
    if (!pixels_apart(viewport.x_min, viewport.x_max, app::FRAME_COLUMNS) ||
        !pixels_apart(viewport.y_min, viewport.y_max, app::FRAME_ROWS)) {
        notes.emplace_back(
            "--view: at this zoom neighbouring pixels are closer than single precision tells apart; "
            "drawn as the board draws it, in blocks");
    }
    if (view.zoom < 0) {
        notes.emplace_back(
            "--view: a zoom below 0 turns the picture over (the half-width 1/(e^ZOOM - 1) is "
            "negative); drawn as the board draws it");
    }
    return notes;
}

app::View view_of(const RenderOptions& options)
{
    if (options.view.empty()) {
        return app::FIRST_VIEW;
    }
    std::vector<double> v;
    if (std::string e = parse_reals(options.view, VIEW_VALUES, v); !e.empty()) {
        throw Failure{"--view: " + e};
    }
    const app::View view{v[0], v[1], v[2]};
    if (!frame_fits_single(view)) {
        throw Failure{
            "--view: the frame reaches beyond the range of single precision (a zoom near 0 makes it "
            "infinitely wide)"};
    }
    return view;
}

app::Palette palette_of(const RenderOptions& options)
{
    if (!options.palette.empty()) {
        std::vector<float> c;
        if (std::string e = parse_singles(options.palette, PALETTE_VALUES, c); !e.empty()) {
            throw Failure{"--palette: " + e};
        }
        for (float coefficient : c) {
            if (coefficient > LARGEST_COEFFICIENT || coefficient < -LARGEST_COEFFICIENT) {
                throw Failure{"--palette: coefficient " + std::to_string(coefficient) + " is outside -100 ... 100"};
            }
        }
        return app::Palette{c[0], c[1], c[2]};
    }
    std::vector<uint32_t> w{0, 0, 0};
    if (!options.rng.empty()) {
        if (std::string e = parse_words(options.rng, RNG_WORDS, w); !e.empty()) {
            throw Failure{"--rng: " + e};
        }
    }
    return app::palette_from_words(w[0], w[1], w[2]);
}

// Binds a board for the length of a render and unbinds it however the render ends.
struct BoundBoard {
    vboard::Board board;
    BoundBoard()
    {
        host::bind(&board);
        host::restore_firmware_ram();
    }
    ~BoundBoard() { host::bind(nullptr); }
    BoundBoard(const BoundBoard&) = delete;
    BoundBoard& operator=(const BoundBoard&) = delete;
};

std::vector<uint16_t> render(const app::View& view, const app::Palette& palette)
{
    BoundBoard bound;
    // The renderer samples the real buttons after every row; the pull-ups keep them released
    // once the ports are clocked, as board initialisation leaves them.
    board::rcc::clock_on(board::rcc::GPIOA_TO_GPIOE);
    board::buttons_init();
    app::Viewport viewport{};
    app::view_to_viewport(view, viewport);
    std::vector<uint16_t> pixels(app::FRAME_PIXELS);
    if (app::render_mandelbrot(pixels.data(), viewport, palette) != 1) {
        throw Failure{"the renderer stopped early: a button reads as held", EXIT_WENT_WRONG};
    }
    return pixels;
}

std::vector<OutputFile> outputs_of(const RenderOptions& options, const std::vector<uint16_t>& pixels)
{
    std::vector<OutputFile> files;
    if (!options.raw.empty()) {
        files.push_back({options.raw, raw_rgb565(pixels)});
    }
    if (!options.png.empty()) {
        std::string error;
        files.push_back({options.png, png_of(pixels, error, options.png_scale)});
        if (!error.empty()) {
            throw Failure{error, EXIT_WENT_WRONG};
        }
    }
    return files;
}

// Every target is looked at before anything is drawn: a file that cannot be written, or one
// file named twice (however it is spelled), refuses the command line.
void check_outputs(const RenderOptions& options)
{
    if (options.png.empty() && options.raw.empty()) {
        throw Failure{"render: nothing to write; give --png FILE and/or --raw FILE"};
    }
    std::vector<OutputTarget> targets;
    for (const std::string* name : {&options.png, &options.raw}) {
        if (name->empty()) {
            continue;
        }
        OutputTarget target;
        if (std::string why = check_output(*name, target); !why.empty()) {
            throw Failure{printable(why)};
        }
        targets.push_back(std::move(target));
    }
    if (!check_distinct(targets).empty()) {
        throw Failure{"render: --png and --raw name the same file " + printable(options.png)};
    }
}

// As `run` tells each file it wrote, with a PNG's note on its name after its line.
void tell_written(const RenderOptions& options, const std::vector<OutputFile>& files, std::ostream& out)
{
    for (const OutputFile& file : files) {
        out << "wrote " << printable(file.path.string()) << '\n';
        if (file.path == options.png) {
            if (const std::string note = png_name_note(options.png); !note.empty()) {
                out << "mandelsim: " << note << '\n';
            }
        }
    }
}

}  // namespace

CLI::App* add_render_command(CLI::App& app, RenderOptions& options)
{
    CLI::App* render = app.add_subcommand("render", "draw one picture exactly as the board draws it");
    render->add_option("--view", options.view, "centre and zoom, CX,CY,ZOOM (default: the first view, -0.5,0,0.33)");
    auto* palette = render->add_option("--palette", options.palette, "palette coefficients R,G,B");
    auto* rng = render->add_option("--rng", options.rng,
                                   "the three random words the palette is seeded from, W1,W2,W3 (decimal or 0x...); "
                                   "the default palette is that of --rng 0,0,0");
    palette->excludes(rng);
    rng->excludes(palette);
    render->add_option("--png", options.png, "write the picture as a PNG");
    render->add_option("--png-scale", options.png_scale, "the PNG N times larger, each pixel an N x N square")
        ->check(CLI::Range(1U, MOST_PNG_SCALE));
    render->add_option("--raw", options.raw, "write 320x240 RGB565 pixels, little-endian, row 0 first (153,600 bytes)");
    return render;
}

int render_command(const RenderOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        const app::View view = view_of(options);
        for (const std::string& note : view_notes(view)) {
            out << "mandelsim: " << note << '\n';
        }
        const app::Palette palette = palette_of(options);
        check_outputs(options);
        const std::vector<OutputFile> files = outputs_of(options, render(view, palette));
        const std::string error = write_outputs(files);
        if (!error.empty()) {
            throw Failure{printable(error), EXIT_WENT_WRONG};
        }
        tell_written(options, files, out);
        return EXIT_CLEAN;
    } catch (const Failure& f) {
        err << "mandelsim: " << f.message << '\n';
        return f.status;
    }
}

}  // namespace sim
