/*
 * Builds script text from events stamped with virtual milliseconds. Each event goes first through
 * `at`, which turns the time since the last one into a `wait` line, and then, unless it is the
 * end, through `add`, which starts or extends a command line. Events are expected in time order:
 * an earlier time adds no wait.
 */
#include "sim/script/recorder.hpp"


namespace sim {

namespace {

std::string name_of(vboard::Button button)
{
    return std::string(vboard::BUTTON_WIRES[static_cast<unsigned>(button)].name);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

Recording::Recording(std::vector<std::string> heading)
{
    for (const std::string& line : heading) {
        lines_.push_back("# " + line);
    }
}

void Recording::at(uint64_t ms)
{
    if (ms > last_ms_) {
        lines_.push_back("wait " + std::to_string(ms - last_ms_));
        last_ms_ = ms;
    }
}

// Buttons that change together go on one line: `press LEFT UP`.
void Recording::add(const std::string& op, const std::string& argument)
{
    // A `wait` line in between stops the joining, so LEFT and UP both pressed at 120 give `wait
    // 120`, `press LEFT UP`.
    if (op != "shot" && !lines_.empty() && starts_with(lines_.back(), op + " ")) {
        lines_.back() += " " + argument;
        return;
    }
    lines_.push_back(op + " " + argument);
}

void Recording::press(uint64_t ms, vboard::Button button)
{
    at(ms);
    add("press", name_of(button));
}

void Recording::release(uint64_t ms, vboard::Button button)
{
    at(ms);
    add("release", name_of(button));
}

void Recording::shot(uint64_t ms, const std::string& file)
{
    at(ms);
    add("shot", file);
}

void Recording::end(uint64_t ms) { at(ms); }

std::string Recording::text() const
{
    std::string text;
    for (const std::string& line : lines_) {
        text += line + '\n';
    }
    return text;
}

}  // namespace sim
