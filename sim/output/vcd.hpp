// The value change dump (IEEE 1364): a header naming each signal in its scope, then, in time
// order, each time a value changes and the new value. What GTKWave, PulseView and sigrok read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/output/stream_file.hpp"
#include "vboard/bus/clock.hpp"

namespace sim {

// The dump's time unit: a nanosecond is well below the fastest edge recorded (half a period of
// the 6.0672 MHz pixel clock, 82 ns; half an SPI bit, 727 ns) and keeps the times short.
constexpr vboard::Picoseconds VCD_TIME_UNIT = vboard::PS_PER_NS;

enum class VcdKind : uint8_t { wire, real };

// A digital level as the dump writes it.
enum class VcdLevel : char { low = '0', high = '1', floating = 'z', unknown = 'x' };

struct VcdSignal {
    std::string scope;
    std::string name;
    VcdKind kind = VcdKind::wire;
};

class Vcd {
public:
    explicit Vcd(StreamFile& file) : file_(file) {}

    // Declares a signal; its index. All signals come before `begin`.
    unsigned add(const VcdSignal& signal);
    void start_level(unsigned signal, VcdLevel level);
    void start_real(unsigned signal, double value);
    // The header and every signal's value at time 0.
    void begin();
    // A change at `at`, which is never before the last one; an unchanged value writes nothing.
    void change(vboard::Picoseconds at, unsigned signal, VcdLevel level);
    void change_real(vboard::Picoseconds at, unsigned signal, double value);
    // The end of the dump: the time the run stood at.
    void end(vboard::Picoseconds at);

private:
    struct State {
        VcdSignal signal;
        std::string id;
        VcdLevel level = VcdLevel::unknown;
        double value = 0;
    };
    void time(vboard::Picoseconds at);
    [[nodiscard]] static std::string real_text(double value);

    StreamFile& file_;
    std::vector<State> signals_;
    uint64_t written_time_ = 0;
    bool any_time_ = false;
    std::string record_;
};

}  // namespace sim
