/*
 * Turns level and real-value changes into the text of a value change dump and hands it to a
 * StreamFile. Signals are added and given their starting values first; begin then writes the
 * header and those values, and later changes follow in time order. The value kept for each signal
 * lets an unchanged one be dropped, and the last time written lets changes within one nanosecond
 * share a stamp.
 */
#include "sim/output/vcd.hpp"

#include <cstdio>

#include "mandelbrot_version.hpp"

namespace sim {

namespace {

// Identifiers are short words of the printable characters '!' to '~'.
constexpr char ID_FIRST = '!';
constexpr unsigned ID_SYMBOLS = '~' - '!' + 1;

// The index in base 94, lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!" followed
// by a double quote.
std::string identifier(unsigned index)
{
    std::string id;
    do {
        id += static_cast<char>(ID_FIRST + index % ID_SYMBOLS);
        index /= ID_SYMBOLS;
    } while (index != 0);
    return id;
}

}  // namespace

unsigned Vcd::add(const VcdSignal& signal)
{
    signals_.push_back(State{signal, identifier(static_cast<unsigned>(signals_.size()))});
    return static_cast<unsigned>(signals_.size() - 1U);
}

void Vcd::start_level(unsigned signal, VcdLevel level) { signals_.at(signal).level = level; }

void Vcd::start_real(unsigned signal, double value) { signals_.at(signal).value = value; }

std::string Vcd::real_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "r%.6g ", value);
    return text;
}

void Vcd::begin()
{
    std::string head = std::string("$version mandelsim ") + mandelbrot::VERSION +
                       " $end\n$timescale 1 ns $end\n$scope module board $end\n";
    // A scope is opened whenever the name differs from the previous signal's, so signals of one
    // scope must be added one after the other or the scope opens twice.
    std::string scope;
    for (const State& s : signals_) {
        if (s.signal.scope != scope) {
            if (!scope.empty()) {
                head += "$upscope $end\n";
            }
            scope = s.signal.scope;
            head += "$scope module " + scope + " $end\n";
        }
        head += s.signal.kind == VcdKind::real ? "$var real 64 " : "$var wire 1 ";
        head += s.id + " " + s.signal.name + " $end\n";
    }
    if (!scope.empty()) {
        head += "$upscope $end\n";
    }
    head += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const State& s : signals_) {
        head += s.signal.kind == VcdKind::real ? real_text(s.value) + s.id : static_cast<char>(s.level) + s.id;
        head += '\n';
    }
    head += "$end\n";
    file_.append(head);
    any_time_ = true;
}

void Vcd::time(vboard::Picoseconds at)
{
    const uint64_t units = at / VCD_TIME_UNIT;
    // begin sets any_time_ after writing #0, so changes in the first nanosecond add no second
    // stamp. 1,999 ps gives unit 1, as 1,000 ps does.
    if (any_time_ && units <= written_time_) {
        return;
    }
    written_time_ = units;
    any_time_ = true;
    record_ = "#" + std::to_string(units) + "\n";
    file_.append(record_);
}

void Vcd::change(vboard::Picoseconds at, unsigned signal, VcdLevel level)
{
    State& s = signals_[signal];
    if (s.level == level) {
        return;
    }
    s.level = level;
    time(at);
    record_.assign(1, static_cast<char>(level));
    record_ += s.id;
    record_ += '\n';
    file_.append(record_);
}

void Vcd::change_real(vboard::Picoseconds at, unsigned signal, double value)
{
    State& s = signals_[signal];
    if (s.value == value) {
        return;
    }
    s.value = value;
    time(at);
    file_.append(real_text(value) + s.id + "\n");
}

void Vcd::end(vboard::Picoseconds at) { time(at); }

}  // namespace sim
