// The command line under mutated arguments: the number lists on their own, and whole command
// lines through the option parser (parsed only, never run).
#include <CLI/CLI.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/run/numbers.hpp"
#include "sim/cli/render_command.hpp"
#include "sim/cli/run_command.hpp"
#include "tests/fuzz/fuzz_engine.hpp"
#include "tests/fuzz/printable_check.hpp"

namespace {

constexpr std::size_t LIST_VALUES = 3;

// A non-empty error means the parser refused the text: then only the message is checked and the
// values are ignored. An accepted list must hold exactly `count` values, so two values with a
// count of 3 throw; a count of 0 turns the length check off.
template <typename T>
void check_list(const std::string& error, const std::vector<T>& values, std::size_t count)
{
    if (!error.empty()) {
        fuzz::check_printable_line(error);
        return;
    }
    if (count != 0 && values.size() != count) {
        throw std::logic_error("a list of the wrong length was accepted");
    }
    for (T v : values) {
        // Only the floating-point lists can hold infinity or NaN. The token 1e999 is too large for
        // a double, and 1e39 fits a double but not a float, so both widths need the check.
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) {
                throw std::logic_error("a value that is not finite was accepted");
            }
        }
    }
}

void parse_lists(const std::string& text)
{
    std::vector<double> reals;
    // The vector is passed by reference, so the check sees what the parser stored, whichever
    // argument is evaluated first.
    check_list(sim::parse_reals(text, LIST_VALUES, reals), reals, LIST_VALUES);
    std::vector<float> singles;
    check_list(sim::parse_singles(text, LIST_VALUES, singles), singles, LIST_VALUES);
    std::vector<uint32_t> words;
    check_list(sim::parse_words(text, LIST_VALUES, words), words, LIST_VALUES);
    std::vector<uint32_t> list;
    // This list may have any length, hence the 0.
    check_list(sim::parse_word_list(text, list), list, 0);
}

// NUL-separated arguments after the program's name.
void parse_command_line(const fuzz::Input& in)
{
    // The bytes of run, NUL, --seed, NUL, 5 become the arguments mandelsim, run, --seed and 5.
    std::vector<std::string> args{"mandelsim"};
    std::string arg;
    for (uint8_t byte : in) {
        if (byte == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(byte);
        }
    }
    // The last argument has no NUL behind it. It is added even when empty, so an empty input still
    // gives one empty argument after the program's name.
    args.push_back(arg);
    // These pointers lead into the strings of `args`, so they are taken once it is complete: a
    // later push_back could move the strings and leave them dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    CLI::App app{"fuzz", "mandelsim"};
    sim::RenderOptions render_options;
    sim::add_render_command(app, render_options);
    sim::RunOptions run_options;
    sim::add_run_command(app, run_options);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
        return;  // refused: the command line says why in one line, with status 2
    }
    // Reached only when the parser accepted the line. An option it did not mention is still read
    // here, with the text it already held.
    for (const std::string* list :
         {&render_options.view, &render_options.palette, &render_options.rng, &run_options.rng, &run_options.seed}) {
        parse_lists(*list);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Built by count because a plain "\0" literal would convert to an empty string. With a NUL on
    // both sides, a spliced option name stands as an argument of its own.
    const std::string nul(1, '\0');
    fuzz::Target target{"numbers",
                        512,
                        {",",
                         "0x",
                         "0X",
                         "e",
                         "E",
                         "e-",
                         "e+",
                         "1e999",
                         "-1e-999",
                         "nan",
                         "inf",
                         "4294967295",
                         "4294967296",
                         "0xFFFFFFFF",
                         "-",
                         "+",
                         ".",
                         " ",
                         "\t",
                         nul + "--view" + nul,
                         nul + "--rng" + nul,
                         nul + "--palette" + nul,
                         nul + "--png" + nul,
                         nul + "--seed" + nul,
                         nul + "--native",
                         nul + "--image" + nul,
                         nul + "--scale" + nul,
                         "render",
                         "run",
                         nul + "--help"},
                        {},
                        [](const fuzz::Input& in) {
                            // The choice below reads the first byte, so an empty input has to
                            // leave here.
                            if (in.empty()) {
                                return;
                            }
                            // The first byte chooses: a list on its own, or a whole command line.
                            if ((in[0] & 1U) == 0) {
                                // The choosing byte is dropped from the text: 0x30 is even, so
                                // what follows it is parsed as lists, while 0x31 would send it to
                                // the command line.
                                parse_lists(std::string(in.begin() + 1, in.end()));
                            } else {
                                parse_command_line(fuzz::Input(in.begin() + 1, in.end()));
                            }
                        }};
    return fuzz::fuzz_main(argc, argv, target);
}
