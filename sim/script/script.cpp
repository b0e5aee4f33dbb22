/*
 * Turns script text into a list of commands, or into one message about the first line that is
 * wrong. `parse_script` takes the text line by line, `words_of` splits a line into words, and
 * `parse_line` checks the words against the command they name and fills in a `Command`. Helpers
 * report a problem through an `error` string, and `parse_script` puts the line number in front of
 * it. Output paths are checked here too, so a bad one is found before the first command runs.
 */
#include "sim/script/script.hpp"

#include <charconv>
#include <climits>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "sim/output/output_files.hpp"
#include "sim/output/printable.hpp"

namespace sim {

namespace {

constexpr uint64_t LONGEST_MS = 24ULL * 3600ULL * 1000ULL;  // a day of virtual time is plenty

// A word longer than this is shown by its start and its length: a line stays a line.
constexpr std::size_t SHOWN_WORD_MOST = 64;
// The temporary an output is written to first: "." + its name + ".XXXXXX".
constexpr std::size_t TEMPORARY_NAME_EXTRA = 8;

std::string quoted(const std::string& word)
{
    // The limit counts the bytes of the word itself, so the cut comes before `printable`, which
    // may change the length.
    if (word.size() <= SHOWN_WORD_MOST) {
        return "'" + printable(word) + "'";
    }
    return "'" + printable(word.substr(0, SHOWN_WORD_MOST)) + "...' (" + std::to_string(word.size()) + " bytes)";
}

// "" or why the file system could not hold the name, checked now rather than at write time.
std::string name_problem(const std::string& word, const std::filesystem::path& name)
{
    if (word.find('\0') != std::string::npos) {
        return "output " + quoted(word) + " holds a NUL byte, which no file name can hold";
    }
    // The file system's limit holds for each part of a path, not for the path as a whole.
    for (const auto& part : name) {
        if (part.string().size() > NAME_MAX) {
            return "output " + quoted(word) + ": a name in it is longer than " + std::to_string(NAME_MAX) + " bytes";
        }
    }
    // The last part needs room for the temporary's extra characters: where NAME_MAX is 255, a name
    // of 247 bytes passes and one of 248 does not.
    if (name.filename().string().size() + TEMPORARY_NAME_EXTRA > NAME_MAX) {
        return "output " + quoted(word) + ": its name is longer than " +
               std::to_string(NAME_MAX - TEMPORARY_NAME_EXTRA) + " bytes (it is written beside itself first)";
    }
    return {};
}

constexpr char QUOTE = '"';
constexpr char COMMENT = '#';

// '\r' counts as blank so that a script with CRLF line ends reads the same: getline leaves the
// '\r' on the line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line up to its comment; a word in double quotes may hold spaces and '#'.
// False and `error` for a quote that is not closed.
bool words_of(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == COMMENT) {
            break;
        }
        std::string word;
        // A quote opens a quoted word only where a word starts; inside a bare word it is an
        // ordinary character. There is no escape, so a quoted word cannot hold a quote, and `""`
        // gives an empty word.
        if (line[i] == QUOTE) {
            const std::size_t close = line.find(QUOTE, i + 1);
            if (close == std::string::npos) {
                error = "a name in quotes has no closing '\"'";
                return false;
            }
            word = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            // A '#' ends a bare word even with no blank before it: `LEFT#pan` gives the word LEFT,
            // and the outer loop then stops at the comment.
            while (i < line.size() && !is_blank(line[i]) && line[i] != COMMENT) {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

std::string upper_case(const std::string& word)
{
    std::string upper = word;
    for (char& c : upper) {
        // Only ASCII letters change, whatever the locale; other bytes stay as they are.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// A whole number of milliseconds, 0 or more; the error names what is wrong.
std::optional<uint64_t> milliseconds(const std::string& word, std::string& error)
{
    // from_chars takes no minus sign for an unsigned type, so without this check `-5` would be
    // reported as not being a number.
    if (!word.empty() && word[0] == '-') {
        error = "negative time " + quoted(word);
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be digits: `50ms` stops at the 'm' and is refused. A number too big for
    // 64 bits is let through here, since its digits were all read, and gets the "too large"
    // message below.
    if (end != word.data() + word.size() || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        error = quoted(word) + " is not a number of milliseconds";
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range || value > LONGEST_MS) {
        error = "time " + quoted(word) + " is too large: longer than a day";
        return std::nullopt;
    }
    return value;
}

std::optional<vboard::Button> button(const std::string& word, std::string& error)
{
    // A button's name in any case: zoom_in is ZOOM_IN, as a person would mean it.
    auto b = vboard::button_named(upper_case(word));
    if (!b) {
        error = "unknown button " + quoted(word) +
                " (buttons: EXIT RECOLOUR AUX1 AUX2 LEFT RIGHT UP DOWN ZOOM_IN ZOOM_OUT)";
    }
    return b;
}

// The output file must lie inside `out`: relative, no `..`, its folder writable.
bool output_file(const std::string& word, const std::filesystem::path& out, std::filesystem::path& file,
                 std::string& error)
{
    const std::filesystem::path name(word);
    if (const std::string why = name_problem(word, name); !why.empty()) {
        error = why;
        return false;
    }
    // This must come before `out / name`: joining an absolute path drops the left side, and the
    // file would land outside `out`.
    if (name.is_absolute()) {
        error = "output " + quoted(word) + " must be a path inside the output folder, not an absolute one";
        return false;
    }
    // Whole parts are compared, so `a..b.png` is fine, while `a/../b.png` is refused although it
    // would end up inside.
    for (const auto& part : name) {
        if (part == "..") {
            error = "output " + quoted(word) + " must not leave the output folder";
            return false;
        }
    }
    file = out / name;
    // A bare file name with an empty `out` has no parent path; the file then goes to the current
    // folder.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK) != 0) {
        error = "cannot write " + quoted(file.string()) + ": folder " + quoted(folder.string()) +
                " is missing or not writable";
        return false;
    }
    // Only the reason for a refusal matters here; what is put in `target` is not used.
    OutputTarget target;
    if (const std::string why = check_output(file, target); !why.empty()) {
        error = printable(why);
        return false;
    }
    return true;
}

// `w` must hold at least the command word. On false `error` is set and `c` may be half filled, so
// the caller drops it.
bool parse_line(const std::vector<std::string>& w, const std::filesystem::path& out, Command& c, std::string& error)
{
    const std::string& op = w[0];
    const std::size_t args = w.size() - 1;
    auto need = [&](std::size_t low, std::size_t high) {
        if (args < low || args > high) {
            error = quoted(op) + " takes " +
                    (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) +
                    " argument" + (high == 1 ? "" : "s") + ", got " + std::to_string(args);
            return false;
        }
        return true;
    };
    // A time that does not parse leaves `c.ms` alone. `need` has to run first, because it is what
    // guarantees that `w[i]` exists.
    auto time_at = [&](std::size_t i) {
        auto ms = milliseconds(w[i], error);
        if (ms) {
            c.ms = *ms;
        }
        return ms.has_value();
    };
    if (op == "wait") {
        c.op = Op::wait;
        return need(1, 1) && time_at(1);
    }
    if (op == "press" || op == "release") {
        c.op = op == "press" ? Op::press : Op::release;
        if (args == 0) {
            error = quoted(op) + " needs at least one button";
            return false;
        }
        // Buttons keep the order they are written in, and the first unknown name refuses the whole
        // line.
        for (std::size_t i = 1; i < w.size(); ++i) {
            auto b = button(w[i], error);
            if (!b) {
                return false;
            }
            c.buttons.push_back(*b);
        }
        return true;
    }
    if (op == "tap") {
        c.op = Op::tap;
        // The default goes in before the optional time is read: `tap LEFT` holds for 50 ms, `tap
        // LEFT 200` for 200.
        c.ms = TAP_DEFAULT_MS;
        if (!need(1, 2)) {
            return false;
        }
        auto b = button(w[1], error);
        if (!b) {
            return false;
        }
        c.buttons.push_back(*b);
        return args == 1 || time_at(2);
    }
    if (op == "idle") {
        c.op = Op::idle;
        c.ms = IDLE_DEFAULT_MS;
        if (!need(0, 1) || (args == 1 && !time_at(1))) {
            return false;
        }
        // Exactly IDLE_LIMIT_MS is still allowed, because the driver tests the quiet time before
        // it tests the limit.
        if (c.ms > IDLE_LIMIT_MS) {
            error = "'idle " + std::to_string(c.ms) + "' can never end: idle gives up after " +
                    std::to_string(IDLE_LIMIT_MS) + " ms";
            return false;
        }
        return true;
    }
    if (op == "shot" || op == "dump") {
        c.op = op == "shot" ? Op::shot : Op::dump;
        return need(1, 1) && output_file(w[1], out, c.file, error);
    }
    error = "unknown command " + quoted(op) + " (commands: wait press release tap idle shot dump)";
    return false;
}

}  // namespace

ParseResult parse_script(const std::string& text, const std::filesystem::path& out)
{
    Script script;
    std::istringstream in(text);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines are counted too, so the number is the one an editor shows.
        ++number;
        std::vector<std::string> w;
        std::string error;
        if (!words_of(line, w, error)) {
            return {std::nullopt, "line " + std::to_string(number) + ": " + error};
        }
        if (w.empty()) {
            continue;
        }
        // The braces matter: `op` and `line` have no default of their own and start from zero this
        // way.
        Command c{};
        c.line = number;
        if (!parse_line(w, out, c, error)) {
            return {std::nullopt, "line " + std::to_string(number) + ": " + error};
        }
        script.commands.push_back(std::move(c));
    }
    // Text with no commands is not an error; it gives an empty script.
    return {std::move(script), ""};
}

}  // namespace sim
