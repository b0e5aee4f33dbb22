// The LCD panel, off the chip: it watches its control lines, its reset line, the chip select
// and the SPI2 clock and data of its command port, and the controller's pixel bus. Its bring-up
// contract, checked in order on the board's clock: the control lines switched with their
// settling time after each change; the reset pulse; the pixel bus started after it and running
// with its timing for a while; then the ten command words with their waits. After a correct
// bring-up it shows the controller's frames; until then, or after any violation, it stays black.
// Each violation is reported once, in one line that says what was expected and what came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vboard/bus/clock.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/picture.hpp"

namespace vboard {

class Board;
class Ltdc;
struct SpiFrame;

constexpr unsigned PANEL_COMMAND_COUNT = 10;
constexpr uint64_t PANEL_PIXEL_HZ = 6'067'200;

struct PanelCommand {
    uint16_t word;
    unsigned then_wait_ms;  // at least this long before the next word
};
extern const PanelCommand PANEL_COMMANDS[PANEL_COMMAND_COUNT];

// One of the controller's signals on its way to the panel: the pin and the alternate function
// that routes the signal there.
struct PixelBusPin {
    char port;  // GPIO port letter
    unsigned pin;
    uint32_t alternate;
};
constexpr unsigned PIXEL_BUS_PIN_COUNT = 22;
extern const PixelBusPin PIXEL_BUS_PINS[PIXEL_BUS_PIN_COUNT];

class Panel {
public:
    explicit Panel(Board& board);

    // The panel's power-on state: waiting for its bring-up, black.
    void power_on();
    // The ten command words came after a correct bring-up, with no violation.
    [[nodiscard]] bool ready() const { return state_.ready && !state_.broken; }
    [[nodiscard]] unsigned words_received() const { return state_.next_word; }
    // The picture on the panel's glass (not lit by itself: see `seen_picture`).
    [[nodiscard]] const Picture& picture() const { return state_.picture; }

private:
    enum class ControlStage : uint8_t { waiting, pe8_pulsed, pd4_high, pd1_low };
    // A wire as the panel sees it. Until it first stands at a level it is the panel's own
    // business (power-on); from then on, or from the moment the chip means to drive it, it
    // must never float.
    struct Line {
        PinLevel level = PinLevel::floating;
        bool seen_level = false;
        bool faulted = false;  // it floated: what it does from then on tells the panel nothing
    };

    void line_changed(char port, unsigned pin, bool output, PinLevel level);
    bool floating(const char* name, bool output, const Line& before, Line& now);
    void control_line(char port, unsigned pin, const Line& before, const Line& now);
    void control_order(char port, unsigned pin, bool rose, bool fell);
    void settled_since_last_change(const std::string& next);
    [[nodiscard]] bool at_starting_levels() const;
    void reset_line(const Line& before, const Line& now);
    void chip_select(const Line& before, const Line& now);
    void frame(const SpiFrame& frame);
    [[nodiscard]] bool command_port_pins(uint32_t& received);
    void word(uint32_t value, const SpiFrame& frame);
    // What the panel says when a step that must come after its reset pulse comes too early.
    struct AfterResetTexts {
        const char* while_low;
        const char* before_any_pulse;
        const char* too_soon;  // followed by the time it got
    };
    void after_reset_pulse(Picoseconds t, const AfterResetTexts& texts);
    void first_word_checks(const SpiFrame& frame);
    void pixel_bus_started();
    [[nodiscard]] bool pixel_bus_as_contracted();
    [[nodiscard]] bool pixel_bus_pins();
    void controller_frame(Ltdc& ltdc);
    void violation(const std::string& kind, const std::string& text);
    [[nodiscard]] std::string control_levels() const;
    [[nodiscard]] std::string missing_control_step() const;

    // What the panel has seen since its power-on.
    struct State {
        Line pe8, pd4, pd1, pd8, pb12;
        ControlStage stage = ControlStage::waiting;
        bool sequence_begun = false;
        std::optional<Picoseconds> last_control_change;
        std::string last_control_change_name;
        std::optional<Picoseconds> reset_low_since;
        std::optional<Picoseconds> reset_released_at;
        std::optional<Picoseconds> pixel_bus_good_since;
        unsigned frames_in_select = 0;
        bool selecting = false;
        unsigned next_word = 0;
        Picoseconds last_word_end = 0;
        bool ready = false;
        bool broken = false;
        Picture picture;
    };

    Board& board_;
    State state_;
};

// What a person sees: the panel's picture while the backlight is lit, black otherwise.
[[nodiscard]] Picture seen_picture(Board& board);

}  // namespace vboard
