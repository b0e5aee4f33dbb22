/*
 * Plays the display panel on the far side of the chip's pins and checks that the firmware brings
 * it up in the right order and with the right timing. Callbacks from the GPIO ports, the SPI and
 * the LTDC feed it line changes, command frames, controller starts and finished frames. They
 * update one shared state record: the control lines' stage, the reset pulse, the place in the
 * command sequence and the pixel bus. A broken rule is reported and marks the state as broken
 * until the next power-on, and from then on no new picture is taken. Only a complete command
 * sequence without a fault makes the panel ready to show what the controller composes.
 */
#include "vboard/off_chip/panel.hpp"

#include <algorithm>
#include <cstdio>

#include "vboard/bus/board.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/spi.hpp"

namespace vboard {

// Each entry is a command word and the least wait in milliseconds between its end and the start of
// the next word. After the first word that is 10 ms; a wait of 0 lets the next word follow at
// once. Words are matched by position, so the order matters.
const PanelCommand PANEL_COMMANDS[PANEL_COMMAND_COUNT] = {
    {0x0880, 10}, {0x6E80, 0}, {0x8080, 2}, {0x6800, 0}, {0xD000, 2},
    {0x1B00, 0},  {0xE000, 2}, {0x6A80, 0}, {0x8000, 2}, {0x1480, 0},
};

// The board's wiring of the controller's 22 signals to the panel.
const PixelBusPin PIXEL_BUS_PINS[PIXEL_BUS_PIN_COUNT] = {
    {'B', 14, 14}, {'E', 13, 14}, {'C', 6, 14}, {'A', 7, 14},  {'C', 10, 14}, {'B', 0, 9},
    {'A', 11, 14}, {'A', 9, 14},  {'A', 8, 14}, {'E', 15, 14}, {'C', 0, 11},  {'C', 9, 10},
    {'B', 10, 14}, {'B', 11, 14}, {'C', 7, 14}, {'D', 3, 14},  {'D', 6, 14},  {'D', 10, 14},
    {'A', 10, 12}, {'B', 5, 11},  {'B', 8, 14}, {'D', 2, 9},
};

namespace {

constexpr unsigned CONTROL_PE8 = 8;  // port E
constexpr unsigned CONTROL_PD4 = 4;  // port D
constexpr unsigned CONTROL_PD1 = 1;  // port D
constexpr unsigned RESET_PD8 = 8;    // port D
constexpr unsigned SELECT_PB12 = 12;
constexpr unsigned SPI_CLOCK_PB13 = 13;
constexpr unsigned SPI_DATA_PB15 = 15;
constexpr uint32_t SPI2_ALTERNATE = 5;
constexpr unsigned WORD_BITS = 16;

// These limits are compared with "less than", so a time exactly at the limit passes.
constexpr Picoseconds CONTROL_SETTLE_MIN = 2 * PS_PER_MS;
constexpr Picoseconds RESET_PULSE_MIN = 10 * PS_PER_MS;
constexpr Picoseconds RESET_RECOVERY_MIN = 10 * PS_PER_MS;
constexpr Picoseconds PIXEL_BUS_BEFORE_COMMANDS_MIN = 20 * PS_PER_MS;

// The pixel timing the panel needs, as the controller's registers hold it.
struct TimingRegister {
    const char* name;
    uint32_t offset;
    uint32_t expected;
};
// The LTDC holds running totals less one, horizontal in the upper half and vertical in the lower.
// Active width is 0x17C - 0x3C = 380 - 60 = 320 pixels, and active height is 0xF7 - 0x07 = 247 - 7
// = 240 lines. The whole frame is 395 clocks by 256 lines, which at 6067200 Hz makes 60 frames a
// second.
constexpr TimingRegister PANEL_TIMING[] = {
    {"SSCR", LTDC_SSCR, 0x00090001},
    {"BPCR", LTDC_BPCR, 0x003C0007},
    {"AWCR", LTDC_AWCR, 0x017C00F7},
    {"TWCR", LTDC_TWCR, 0x018A00FF},
};
// Keeps bits 27:16 and 10:0, the two fields of a timing register, so that the bits outside them
// cannot fail the comparison.
constexpr uint32_t TIMING_FIELDS = 0x0FFF07FF;
constexpr unsigned GCR_POLARITY_SHIFT = 28;
constexpr uint32_t GCR_POLARITIES_EXPECTED = 0x1;  // HSPOL, VSPOL, DEPOL low; PCPOL inverted

std::string ms(Picoseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(duration) / static_cast<double>(PS_PER_MS));
    return text;
}

const char* level(bool high) { return high ? "high" : "low"; }

// Starting from a std::string makes the plus append the letter; on a bare literal it would move
// the pointer.
std::string pin_name(char port, unsigned pin) { return std::string("P") + port + std::to_string(pin); }

// How a pin is set up, as a person reading the GPIO registers would say it.
std::string pin_setup(const GpioPort& port, unsigned pin)
{
    // Indexed by the pin's mode number, so the order of the texts is fixed. The text for an
    // alternate function ends in a space because its number is added next, as in "alternate
    // function 5".
    static const char* const MODES[] = {"an input", "an output", "alternate function ", "analog"};
    std::string text = MODES[port.mode(pin)];
    if (port.mode(pin) == GPIO_MODE_ALTERNATE) {
        text += std::to_string(port.alternate(pin));
    }
    // The open-drain setting matters only where the pin drives the line, so it is left out for an
    // input or an analog pin.
    if (port.open_drain(pin) && (port.mode(pin) == GPIO_MODE_OUTPUT || port.mode(pin) == GPIO_MODE_ALTERNATE)) {
        text += ", open-drain";
    }
    return text;
}

}  // namespace

// The callbacks capture this, so the panel must stay at its address for as long as the models may
// call them. The models must be built first: one that is not found here is skipped and never
// heard.
Panel::Panel(Board& board) : board_(board)
{
    // The watched lines, PB12, PD1, PD4, PD8 and PE8, lie on these three ports.
    for (const char letter : {'B', 'D', 'E'}) {
        if (auto* port = gpio_port(board_, letter)) {
            // The callback passes a pin number without its port, so the letter is captured here.
            port->on_output_change(
                [this, letter](unsigned pin, bool output, PinLevel line) { line_changed(letter, pin, output, line); });
        }
    }
    if (auto* spi = board_.find<Spi>()) {
        spi->on_frame([this](const SpiFrame& f) { frame(f); });
    }
    if (auto* ltdc = board_.find<Ltdc>()) {
        ltdc->on_start([this](Ltdc&) { pixel_bus_started(); });
        ltdc->on_frame([this](Ltdc& l) { controller_frame(l); });
    }
}

// Replaces the whole state at once: faults, stage, timings, command count and picture. With no
// level seen on the lines yet, pins that float after the reset raise no fault.
void Panel::power_on() { state_ = {}; }

// The broken mark is set on every call, whether or not the message is new. The kind is the key
// under which the board reports the rule, so it must stay the same for repeats of one fault while
// the text may carry changing measurements.
void Panel::violation(const std::string& kind, const std::string& text)
{
    state_.broken = true;
    board_.report_once("panel " + kind, "panel: " + text);
}

// Names the first step still to come. The default case is meant for the stage where PD4 is high;
// the caller asks only when the last stage has not been reached.
std::string Panel::missing_control_step() const
{
    switch (state_.stage) {
    case ControlStage::waiting:
        return "no PE8 pulse";
    case ControlStage::pe8_pulsed:
        return "no rise of PD4";
    default:
        return "no fall of PD1 after PD4 high";
    }
}

std::string Panel::control_levels() const
{
    const auto at = [](const Line& l) {
        return l.level == PinLevel::floating ? "floating" : level(l.level == PinLevel::high);
    };
    return std::string("PE8 ") + at(state_.pe8) + ", PD4 " + at(state_.pd4) + ", PD1 " + at(state_.pd1);
}

// Stores a watched line's new level, then passes the change to the handler for that line. Pins the
// panel does not watch are ignored.
void Panel::line_changed(char port, unsigned pin, bool output, PinLevel level_now)
{
    Line* line = nullptr;
    const char* name = nullptr;
    if (port == 'E' && pin == CONTROL_PE8) {
        line = &state_.pe8, name = "control line PE8";
    } else if (port == 'D' && pin == CONTROL_PD4) {
        line = &state_.pd4, name = "control line PD4";
    } else if (port == 'D' && pin == CONTROL_PD1) {
        line = &state_.pd1, name = "control line PD1";
    } else if (port == 'D' && pin == RESET_PD8) {
        line = &state_.pd8, name = "reset PD8";
    } else if (port == 'B' && pin == SELECT_PB12) {
        line = &state_.pb12, name = "chip select PB12";
    }
    if (line == nullptr) {
        return;
    }
    // The old state is copied before it is overwritten, because the handlers tell an edge by
    // comparing the two.
    const Line before = *line;
    // A line that has floated wrongly is not followed further until power-on, so one fault does
    // not set off a string of others.
    if (before.faulted) {
        return;
    }
    *line = Line{level_now, before.seen_level || level_now != PinLevel::floating, false};
    // The float check comes first, since it must mark the fault even though the line then has no
    // level to act on. An event that leaves the level as it was, such as a change of pin mode
    // alone, ends here.
    if (floating(name, output, before, *line) || before.level == line->level) {
        return;
    }
    if (line == &state_.pd8) {
        reset_line(before, *line);
    } else if (line == &state_.pb12) {
        chip_select(before, *line);
    } else {
        control_line(port, pin, before, *line);
    }
}

// A floating input on the panel's side takes any level: the chip must drive its lines.
bool Panel::floating(const char* name, bool output, const Line& before, Line& now)
{
    if (now.level != PinLevel::floating) {
        return false;
    }
    // Floating is a fault if the pin is set as an output, or if the line had a level earlier and
    // lost it. An input pin that has had no level since power-on is simply not set up yet.
    if (output || before.seen_level) {
        now.faulted = true;
        violation(std::string("floating ") + name,
                  std::string(name) + ": expected driven high or low, got floating (" +
                      (output ? "an open-drain output with its latch high and no pull" : "no longer driven, no pull") +
                      ")");
    }
    // Also true where no fault was raised: a floating line gives no edge for the handlers in
    // either case.
    return true;
}

// Each change of a control line needs its settling time before the next change, and before the
// reset pulse.
void Panel::settled_since_last_change(const std::string& next)
{
    const Picoseconds t = board_.now();
    // The first change has nothing before it to be measured against. As an example, PD4 going high
    // at 5 ms and PD1 going low at 6.5 ms leaves 1.5 ms, which is reported.
    if (state_.last_control_change && t - *state_.last_control_change < CONTROL_SETTLE_MIN) {
        violation("settle", "control lines: expected at least 2 ms after " + state_.last_control_change_name +
                                " before " + next + ", got " + ms(t - *state_.last_control_change));
    }
}

void Panel::control_line(char port, unsigned pin, const Line& before, const Line& now)
{
    // Both ends must be real levels, so a step from floating to high is neither a rise nor a fall.
    const bool rose = before.level == PinLevel::low && now.level == PinLevel::high;
    const bool fell = before.level == PinLevel::high && now.level == PinLevel::low;
    if (!rose && !fell) {
        return;  // the line first stands at a level: its starting level, no change
    }
    // The order is followed even during the set-up, ahead of the early return below. If PE8 first
    // stands high and then falls to its starting level, that fall counts as the pulse although it
    // is not timed.
    control_order(port, pin, rose, fell);
    // The board's set-up brings the lines to their starting levels, PE8 perhaps pulsed for a
    // moment on the way; the bring-up's own changes begin from there and each needs its time.
    if (!state_.sequence_begun && at_starting_levels()) {
        return;
    }
    // Stays set until power-on, so a later return to the starting levels is timed like any other
    // change.
    state_.sequence_begun = true;
    // Exactly one of rose and fell holds here, so the level after a fall comes out as "low".
    const std::string change = pin_name(port, pin) + " " + level(rose);
    settled_since_last_change(change);
    // Recorded after the check, which needs the time and name of the previous change.
    state_.last_control_change = board_.now();
    state_.last_control_change_name = change;
}

// A floating line is not at its starting level, so this holds only once all three lines are driven
// or pulled. The caller has already stored the new level.
bool Panel::at_starting_levels() const
{
    return state_.pe8.level == PinLevel::low && state_.pd4.level == PinLevel::low && state_.pd1.level == PinLevel::high;
}

// The control lines go PE8 pulsed high, then PD4 high, then PD1 low, and stay so.
void Panel::control_order(char port, unsigned pin, bool rose, bool fell)
{
    // The comparisons rely on the stages being declared in the order they are passed through. A
    // violation leaves the stage where it is, so a skipped step still counts as missing when the
    // reset pulse comes.
    if (port == 'E') {
        if (rose && state_.stage >= ControlStage::pd4_high) {
            violation("control", "control lines: expected PE8 to stay low once PD4 is high, got PE8 high");
        } else if (fell && state_.stage == ControlStage::waiting) {
            // The stage moves on when PE8 falls, not when it rises, because only then is the pulse
            // complete. Further pulses are accepted until PD4 goes high.
            state_.stage = ControlStage::pe8_pulsed;
        }
    } else if (pin == CONTROL_PD4) {
        if (rose && state_.stage == ControlStage::waiting) {
            violation("control", "control lines: expected a PE8 pulse before PD4 goes high, got PD4 high first");
        } else if (rose && state_.stage == ControlStage::pe8_pulsed) {
            state_.stage = ControlStage::pd4_high;
        } else if (fell && state_.stage >= ControlStage::pd4_high) {
            violation("control", "control lines: expected PD4 to stay high, got PD4 low again");
        }
    } else if (pin == CONTROL_PD1) {
        if (fell && state_.stage == ControlStage::pd4_high) {
            state_.stage = ControlStage::pd1_low;
        } else if (fell && state_.stage < ControlStage::pd4_high) {
            violation("control", "control lines: expected PD4 high before PD1 goes low, got PD1 low first");
        } else if (rose && state_.stage == ControlStage::pd1_low) {
            violation("control", "control lines: expected PD1 to stay low, got PD1 high again");
        }
    }
}

// Times the reset pulse from the fall of PD8 to its rise. The first rise from floating to high
// records nothing: it is the line's idle level, not the end of a pulse.
void Panel::reset_line(const Line& before, const Line& now)
{
    const Picoseconds t = board_.now();
    if (now.level == PinLevel::low) {
        if (state_.stage != ControlStage::pd1_low) {
            violation("control",
                      "control lines before the reset pulse: expected PE8 pulsed, then PD4 high, then PD1 "
                      "low, got " +
                          missing_control_step() + " (" + control_levels() + ")");
        }
        settled_since_last_change("the reset pulse on PD8");
        // The low is still taken as the start of a pulse, so its length is checked when the line
        // rises.
        if (before.level == PinLevel::floating) {
            violation("reset idle", "reset PD8: expected high from the moment it becomes an output, got low");
        }
        state_.reset_low_since = t;
    } else if (before.level == PinLevel::low && state_.reset_low_since) {
        const Picoseconds held = t - *state_.reset_low_since;
        // Low at 30 ms and high again at 38 ms gives 8 ms, which is reported as too short.
        if (held < RESET_PULSE_MIN) {
            violation("reset pulse", "reset pulse on PD8: expected low for at least 10 ms, got " + ms(held));
        }
        // The release time is kept even after a pulse that was too short, since the recovery time
        // is measured from it. Clearing the start of the low period tells after_reset_pulse that
        // the line is high again.
        state_.reset_released_at = t;
        state_.reset_low_since.reset();
    }
}

void Panel::chip_select(const Line& before, const Line& now)
{
    if (now.level == PinLevel::low) {
        // Each fall opens a new period and starts the word count afresh; frame() counts the words
        // and the rise finds out whether there were none.
        state_.frames_in_select = 0;
        // A line that comes up low is an idle fault, not a word's select period.
        state_.selecting = before.level == PinLevel::high;
        if (!state_.selecting) {
            violation("select idle", "chip select PB12: expected high while idle, got low");
        }
    } else if (before.level == PinLevel::low && state_.selecting && state_.frames_in_select == 0) {
        violation("framing", "chip select PB12: expected one 16-bit word per low period, got none");
    }
}

// The panel takes the bits of its command port from PB13 (clock) and PB15 (data) as they stand
// on the wire. False when the clock never rose: then no bit arrived.
bool Panel::command_port_pins(uint32_t& received)
{
    auto* port = gpio_port(board_, 'B');
    if (port == nullptr) {
        return false;
    }
    const auto on_spi2 = [port](unsigned pin) {
        return port->mode(pin) == GPIO_MODE_ALTERNATE && port->alternate(pin) == SPI2_ALTERNATE;
    };
    // A wrong function is reported but does not end the check: the levels on the wire decide below
    // whether any bits arrive.
    if (!on_spi2(SPI_CLOCK_PB13) || !on_spi2(SPI_DATA_PB15)) {
        violation("spi pins",
                  "command port: expected PB13 and PB15 on SPI2 (alternate function 5), got them elsewhere");
    }
    // Both lines are examined for the moment the peripheral sends a high. A push-pull pin then
    // reads high, while an open-drain pin without a pull floats.
    const PinLevel clock = port->line(SPI_CLOCK_PB13, true);
    const PinLevel data = port->line(SPI_DATA_PB15, true);
    if (clock == PinLevel::floating) {
        violation("floating SPI2 clock", "SPI2 clock PB13: expected driven high and low, got floating when high (" +
                                             pin_setup(*port, SPI_CLOCK_PB13) + ", no pull)");
    } else if (clock == PinLevel::low) {
        violation("spi clock", "SPI2 clock PB13: expected it to rise for every bit, got it held low (" +
                                   pin_setup(*port, SPI_CLOCK_PB13) + ")");
    }
    if (data == PinLevel::floating) {
        violation("floating SPI2 data", "SPI2 data PB15: expected driven high and low, got floating when high (" +
                                            pin_setup(*port, SPI_DATA_PB15) + ", no pull)");
    } else if (data == PinLevel::low) {
        // A data line stuck low replaces the word sent, so the panel compares zero with the word
        // it expects. A floating data line is reported but leaves the value as sent.
        received = 0;  // every bit reads low
    }
    // Only the clock decides whether a word arrives; a data fault does not stop the sequence from
    // advancing.
    return clock == PinLevel::high;
}

void Panel::frame(const SpiFrame& f)
{
    // Starts as the value sent; command_port_pins may replace it with what the wire really
    // carried.
    uint32_t value = f.value;
    if (!command_port_pins(value)) {
        return;
    }
    const std::string text = hex(value, 4);
    // A floating chip select frames nothing: its fault is told already.
    if (!state_.pb12.faulted) {
        if (!f.chip_select_low) {
            violation("framing", "SPI frame " + text + ": expected chip select PB12 low around it, got high");
            // A word sent with the select line high is dropped and does not advance the sequence.
            return;
        }
        // A second word in one low period is reported but still goes on to word(), as do frames of
        // the wrong size or mode, so the position in the sequence keeps step with the words sent.
        if (++state_.frames_in_select > 1) {
            violation("framing",
                      "chip select PB12: expected one 16-bit word per low period, got a second word " + text);
        }
    }
    if (f.bits != WORD_BITS) {
        violation("frame size", "command port: expected 16-bit words, got a " + std::to_string(f.bits) + "-bit frame");
    }
    if (f.clock.number() != 0) {
        violation("spi mode", "command port: expected SPI mode 0 (clock idle low, rising edge), got mode " +
                                  std::to_string(f.clock.number()));
    }
    word(value, f);
}

void Panel::word(uint32_t value, const SpiFrame& f)
{
    const std::string text = hex(value, 4);
    // The bring-up before the commands is judged once, at the first word to arrive; the count
    // never returns to zero before power-on.
    if (state_.next_word == 0) {
        first_word_checks(f);
    }
    if (state_.next_word >= PANEL_COMMAND_COUNT) {
        violation("sequence", "command sequence: expected no word after the tenth, got " + text);
        return;
    }
    const PanelCommand& expected = PANEL_COMMANDS[state_.next_word];
    const std::string number = std::to_string(state_.next_word + 1U);
    // A wrong word still takes its place in the sequence, so the words after it are compared with
    // their own entries.
    if (value != expected.word) {
        violation("word", "command word " + number + ": expected " + hex(expected.word, 4) + ", got " + text);
    }
    if (state_.next_word > 0) {
        const PanelCommand& previous = PANEL_COMMANDS[state_.next_word - 1U];
        // The wait runs from the end of one word to the start of the next, so the time spent
        // sending does not count. If word 2 starts 4 ms after word 1 ends, the 10 ms wait of word
        // 1 is reported as broken.
        const Picoseconds gap = f.start - state_.last_word_end;
        if (gap < previous.then_wait_ms * PS_PER_MS) {
            // The index counts from zero, so it equals the number, counted from one, of the word
            // before.
            violation("wait", "after command word " + std::to_string(state_.next_word) + " (" + hex(previous.word, 4) +
                                  "): expected a wait of at least " + std::to_string(previous.then_wait_ms) +
                                  " ms, got " + ms(gap));
        }
    }
    state_.last_word_end = f.end;
    // Ready is set only at the moment the last word arrives, and only if nothing has been reported
    // since power-on.
    if (++state_.next_word == PANEL_COMMAND_COUNT && !state_.broken) {
        state_.ready = true;
    }
}

// The commands and the pixel bus both wait for the reset pulse to be over and for the panel's
// recovery after it. A floating reset line gave no pulse to time: its own fault is told already.
void Panel::after_reset_pulse(Picoseconds t, const AfterResetTexts& texts)
{
    if (state_.pd8.faulted) {
        return;
    }
    // The cases are tried in this order because an earlier release time may still be stored while
    // PD8 is low again; the low line must win over it.
    if (state_.reset_low_since) {
        violation("reset order", texts.while_low);
    } else if (!state_.reset_released_at) {
        violation("reset order", texts.before_any_pulse);
    } else if (t - *state_.reset_released_at < RESET_RECOVERY_MIN) {
        violation("reset wait", texts.too_soon + ms(t - *state_.reset_released_at));
    }
}

void Panel::first_word_checks(const SpiFrame& f)
{
    after_reset_pulse(f.start, {"command word 1: expected the panel out of reset (PD8 high), got PD8 low",
                                "command word 1: expected a reset pulse on PD8 before it, got none",
                                "command word 1: expected at least 10 ms after the reset release, got "});
    auto* ltdc = board_.find<Ltdc>();
    if (ltdc == nullptr || !ltdc->enabled()) {
        violation("controller",
                  "command word 1: expected the LCD-TFT controller running for at least 20 ms, got it off");
        return;
    }
    // The pixel bus is checked again, since its registers or pins may have changed after the
    // start. The stored time is empty if the bus was wrong when it started.
    if (!pixel_bus_as_contracted() || !state_.pixel_bus_good_since) {
        return;  // the pixel bus's own fault is told already
    }
    // Counts from the later of the good start and the controller's last enable. If the bus was
    // good from 50 ms, the enable came at 55 ms and the word starts at 70 ms, the panel saw 15 ms
    // of the 20 it needs.
    const Picoseconds running = f.start - std::max(*state_.pixel_bus_good_since, ltdc->enabled_at());
    if (running < PIXEL_BUS_BEFORE_COMMANDS_MIN) {
        violation("controller",
                  "command word 1: expected the LCD-TFT controller running for at least 20 ms, got " + ms(running));
    }
}

// The pixel bus may start only once the reset pulse is over and the panel has had its time.
void Panel::pixel_bus_started()
{
    const Picoseconds t = board_.now();
    after_reset_pulse(t, {"pixel bus: expected it to start after the reset pulse on PD8, got it started while PD8 "
                          "is low",
                          "pixel bus: expected it to start after the reset pulse on PD8, got it started before any "
                          "reset pulse",
                          "pixel bus: expected it to start at least 10 ms after the reset release, got "});
    // Cleared first, so a restart with wrong settings does not keep the time of an earlier good
    // one.
    state_.pixel_bus_good_since.reset();
    if (pixel_bus_as_contracted()) {
        state_.pixel_bus_good_since = t;
    }
}

// The timing, the polarities, the pixel clock and the wiring the panel's pixel bus needs.
bool Panel::pixel_bus_as_contracted()
{
    auto* ltdc = board_.find<Ltdc>();
    if (ltdc == nullptr) {
        return false;
    }
    // The checks below run on after a failure, so one call reports the faults in pins, timing,
    // polarities and clock together.
    bool good = pixel_bus_pins();
    for (const TimingRegister& t : PANEL_TIMING) {
        const uint32_t got = ltdc->peek(t.offset) & TIMING_FIELDS;
        if (got != t.expected) {
            good = false;
            violation("timing", std::string("pixel timing: expected LTDC ") + t.name + " " + hex(t.expected, 8) +
                                    ", got " + hex(got, 8));
        }
    }
    // The shift leaves just the top four bits of the 32-bit register, so no mask is needed.
    const uint32_t polarities = ltdc->peek(LTDC_GCR) >> GCR_POLARITY_SHIFT;
    if (polarities != GCR_POLARITIES_EXPECTED) {
        good = false;
        violation("polarity",
                  "sync polarities: expected HSPOL, VSPOL, DEPOL low and PCPOL inverted (GCR 31:28 = 0001), "
                  "got " +
                      hex(polarities, 1));
    }
    const uint64_t hz = board_.clocks().ltdc_pixel_hz;
    // The clock must match exactly; there is no tolerance.
    if (hz != PANEL_PIXEL_HZ) {
        good = false;
        violation("pixel clock", "pixel clock: expected 6067200 Hz, got " + std::to_string(hz) + " Hz");
    }
    return good;
}

// Each of the controller's signals reaches the panel only through its pin on its alternate
// function, driven both ways: a pull resistor cannot carry a bus toggling at the pixel clock.
bool Panel::pixel_bus_pins()
{
    unsigned wrong = 0;
    std::string first;
    for (const PixelBusPin& p : PIXEL_BUS_PINS) {
        const auto* port = gpio_port(board_, p.port);
        if (port == nullptr) {
            continue;
        }
        const bool routed = port->mode(p.pin) == GPIO_MODE_ALTERNATE && port->alternate(p.pin) == p.alternate &&
                            !port->open_drain(p.pin);
        // The count goes up for each wrong pin, but the text is built for the first alone. With
        // three wrong pins the message describes one and adds "and 2 more pins".
        if (!routed && wrong++ == 0) {
            first = pin_name(port->letter(), p.pin) + ": expected alternate function " + std::to_string(p.alternate) +
                    ", push-pull, got " + pin_setup(*port, p.pin);
        }
    }
    if (wrong != 0) {
        violation("pixel bus pins",
                  "pixel bus " + first + (wrong > 1 ? " (and " + std::to_string(wrong - 1U) + " more pins)" : ""));
    }
    return wrong == 0;
}

void Panel::controller_frame(Ltdc& ltdc)
{
    // After a fault the last picture taken stays as it was until power-on.
    if (state_.broken) {
        return;
    }
    // The bus is checked before readiness, so a wrong setting is reported on frames that come
    // before the command sequence is complete as well.
    if (!pixel_bus_as_contracted() || !ready()) {
        return;
    }
    state_.picture = ltdc.compose();
}

// What a person would see: with the backlight off or at level zero this is an empty picture. The
// panel's own picture is untouched and shows again once the light is back.
Picture seen_picture(Board& board)
{
    const Backlight light = backlight(board);
    if (!light.on || light.level == 0) {
        return Picture{};
    }
    return board.panel().picture();
}

}  // namespace vboard
