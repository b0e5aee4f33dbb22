/*
 * Follows the LCD panel's bring-up through callbacks and reports where it departs from what the
 * panel expects. GPIO output changes step the control lines, the reset pulse and the chip select;
 * SPI frames are compared in turn with a list of ten words and their waits. The first word also
 * triggers the checks on the reset, the controller's running time and its timing registers. The
 * callbacks share the member state: a violation sets `broken_`, which stops `ready_` from being
 * set at the tenth word. Controller frames become the picture only once the panel is ready, and
 * each is preceded by a fresh timing check.
 */
#include "vboard/panel.hpp"

#include <cstdio>

#include "vboard/board.hpp"
#include "vboard/dac.hpp"
#include "vboard/gpio.hpp"
#include "vboard/ltdc.hpp"
#include "vboard/spi.hpp"

namespace vboard {

// Each wait is the least time in milliseconds from the end of that word to the start of the next:
// after 0xD000 the next word must start at least 2 ms later, while 0x1B00 asks for none.
const PanelCommand PANEL_COMMANDS[PANEL_COMMAND_COUNT] = {
    {0x0880, 10}, {0x6E80, 0}, {0x8080, 2}, {0x6800, 0}, {0xD000, 2},
    {0x1B00, 0},  {0xE000, 2}, {0x6A80, 0}, {0x8000, 2}, {0x1480, 0},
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

// These are compared with <, so a time exactly equal to the minimum is accepted.
constexpr Picoseconds RESET_PULSE_MIN = 10 * PS_PER_MS;
constexpr Picoseconds RESET_TO_COMMANDS_MIN = 10 * PS_PER_MS;
constexpr Picoseconds CONTROLLER_BEFORE_COMMANDS_MIN = 20 * PS_PER_MS;

// The pixel timing the panel needs, as the controller's registers hold it.
struct TimingRegister {
    const char* name;
    uint32_t offset;
    uint32_t expected;
};
constexpr TimingRegister PANEL_TIMING[] = {
    {"SSCR", LTDC_SSCR, 0x00090001},
    {"BPCR", LTDC_BPCR, 0x003C0007},
    {"AWCR", LTDC_AWCR, 0x017C00F7},
    {"TWCR", LTDC_TWCR, 0x018A00FF},
};
// Limits the comparison to bits 0 to 10 and 16 to 27, so the remaining bits of a timing register
// cannot cause a mismatch.
constexpr uint32_t TIMING_FIELDS = 0x0FFF07FF;
constexpr unsigned GCR_POLARITY_SHIFT = 28;
constexpr uint32_t GCR_POLARITIES_EXPECTED = 0x1;  // HSPOL, VSPOL, DEPOL low; PCPOL inverted

// Pads with zeros to at least `digits` places, so hex(0x880, 4) reads 0x0880 like the words in the
// list.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string ms(Picoseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(duration) / static_cast<double>(PS_PER_MS));
    return text;
}

const char* level(bool high) { return high ? "high" : "low"; }

}  // namespace

Panel::Panel(Board& board) : board_(board)
{
    for (uint32_t base : {GPIOB_BASE, GPIOD_BASE, GPIOE_BASE}) {
        // The cast gives null when no GPIO port model sits at that address, and the port is then
        // left unwatched.
        if (auto* port = dynamic_cast<GpioPort*>(board_.model_at(base))) {
            // Captured by value for the callback, which is given only a pin number and could not
            // otherwise tell PE8 from PD8.
            const char letter = port->letter();
            port->on_output_change(
                [this, letter](unsigned pin, bool driven, bool high) { line_changed(letter, pin, driven, high); });
        }
    }
    if (auto* spi = board_.find<Spi>()) {
        spi->on_frame([this](const SpiFrame& f) { frame(f); });
    }
    if (auto* ltdc = board_.find<Ltdc>()) {
        ltdc->on_frame([this](Ltdc& l) { controller_frame(l); });
    }
}

// The members are reset one by one, so a new piece of bring-up state must be added here, or it
// would carry over into the next power-on.
void Panel::power_on()
{
    pe8_ = pd4_ = pd1_ = pd8_ = pb12_ = Line{};
    stage_ = ControlStage::waiting;
    reset_low_since_.reset();
    reset_released_at_.reset();
    frames_in_select_ = 0;
    next_word_ = 0;
    last_word_end_ = 0;
    ready_ = false;
    broken_ = false;
    // Emptying the set lets a kind of violation be reported again after a new power-on.
    reported_.clear();
    picture_ = Picture{};
}

void Panel::violation(const std::string& kind, const std::string& text)
{
    broken_ = true;
    // insert() yields true in `second` only for a kind not seen since power-on. A repeat stays
    // silent but has still set `broken_`.
    if (reported_.insert(kind).second) {
        board_.report("panel: " + text);
    }
}

std::string Panel::control_levels() const
{
    // A line that is not driven is stored with `high` false, so it reads as low in this text.
    return std::string("PE8 ") + level(pe8_.high) + ", PD4 " + level(pd4_.high) + ", PD1 " + level(pd1_.high);
}

// A line the chip lets go of (reset, or no longer an output) tells the panel nothing.
void Panel::line_changed(char port, unsigned pin, bool driven, bool high)
{
    Line* line = nullptr;
    if (port == 'E' && pin == CONTROL_PE8) {
        line = &pe8_;
    } else if (port == 'D' && pin == CONTROL_PD4) {
        line = &pd4_;
    } else if (port == 'D' && pin == CONTROL_PD1) {
        line = &pd1_;
    } else if (port == 'D' && pin == RESET_PD8) {
        line = &pd8_;
    } else if (port == 'B' && pin == SELECT_PB12) {
        line = &pb12_;
    }
    if (line == nullptr) {
        return;
    }
    // Kept because the checks compare the old state with the new one, and the line is overwritten
    // next.
    const Line before = *line;
    *line = Line{driven, driven && high};
    // The undriven state is stored before returning, so the next driven level counts as a first
    // level and not as an edge. PD4 going from high to undriven to low is therefore no fall.
    if (!driven) {
        return;
    }
    if (line == &pd8_) {
        reset_line(before, *line);
    } else if (line == &pb12_) {
        chip_select(before, *line);
    } else {
        control_line(port, pin, before, *line);
    }
}

// The control lines go PE8 pulsed high, then PD4 high, then PD1 low, and stay so.
void Panel::control_line(char port, unsigned pin, const Line& before, const Line& now)
{
    // Both edges need a driven level before them; a line that has just become an output has
    // neither risen nor fallen.
    const bool rose = before.driven && !before.high && now.high;
    const bool fell = before.driven && before.high && !now.high;
    if (port == 'E') {
        // Tests the level and not the edge, so PE8 coming back from undriven straight to high is
        // caught as well.
        if (now.high && stage_ >= ControlStage::pd4_high) {
            violation("control", "control lines: expected PE8 to stay low once PD4 is high, got PE8 high");
        } else if (fell && stage_ == ControlStage::waiting) {
            // The pulse is complete at its fall. PD4 rising before that finds the stage still at
            // waiting and is reported.
            stage_ = ControlStage::pe8_pulsed;
        }
    } else if (pin == CONTROL_PD4) {
        if (rose && stage_ == ControlStage::waiting) {
            violation("control", "control lines: expected a PE8 pulse before PD4 goes high, got PD4 high first");
        } else if (rose && stage_ == ControlStage::pe8_pulsed) {
            stage_ = ControlStage::pd4_high;
        } else if (fell && stage_ >= ControlStage::pd4_high) {
            violation("control", "control lines: expected PD4 to stay high, got PD4 low again");
        }
    } else if (pin == CONTROL_PD1) {
        if (fell && stage_ == ControlStage::pd4_high) {
            // The last step. reset_line() expects this stage when PD8 goes low.
            stage_ = ControlStage::pd1_low;
        } else if (fell && stage_ < ControlStage::pd4_high) {
            violation("control", "control lines: expected PD4 high before PD1 goes low, got PD1 low first");
        } else if (rose && stage_ == ControlStage::pd1_low) {
            violation("control", "control lines: expected PD1 to stay low, got PD1 high again");
        }
    }
}

void Panel::reset_line(const Line& before, const Line& now)
{
    const Picoseconds t = board_.now();
    // Only a low that follows a high or an undriven line opens a pulse; a repeated low would
    // otherwise restart the time and make the pulse look shorter.
    if (!now.high && (!before.driven || before.high)) {
        if (stage_ != ControlStage::pd1_low) {
            violation("control", "control lines before the reset pulse: expected PE8 pulsed and low, PD4 high, "
                                 "PD1 low, got " + control_levels());
        }
        if (!before.driven) {
            violation("reset idle", "reset PD8: expected high from the moment it becomes an output, got low");
        }
        // Set even when the order was wrong, so that the pulse length is still checked at the
        // release.
        reset_low_since_ = t;
    } else if (now.high && before.driven && !before.high && reset_low_since_) {
        // Low at 20 ms and high at 28 ms gives 8 ms, which is reported. A PD8 let go during the
        // pulse has no driven low before its next high, so that high is not taken as a release.
        const Picoseconds held = t - *reset_low_since_;
        if (held < RESET_PULSE_MIN) {
            violation("reset pulse", "reset pulse on PD8: expected low for at least 10 ms, got " + ms(held));
        }
        // Overwritten by each later pulse, so the wait before the first command runs from the
        // latest release.
        reset_released_at_ = t;
        reset_low_since_.reset();
    }
}

void Panel::chip_select(const Line& before, const Line& now)
{
    if (!now.high) {
        // Each low period counts its own frames; frame() adds to this, and the rise below expects
        // it to be above zero.
        frames_in_select_ = 0;
        if (!before.driven) {
            violation("select idle", "chip select PB12: expected high while idle, got low");
        }
    } else if (before.driven && !before.high && frames_in_select_ == 0) {
        violation("framing", "chip select PB12: expected one 16-bit word per low period, got none");
    }
}

void Panel::frame(const SpiFrame& f)
{
    const std::string word = hex(f.value, 4);
    if (!f.chip_select_low) {
        violation("framing", "SPI frame " + word + ": expected chip select PB12 low around it, got high");
        // The panel takes nothing while its select is high, so the frame uses up no place in the
        // sequence.
        return;
    }
    // The extra word is reported but still compared below, as are words with a wrong size, clock
    // mode or pin routing.
    if (++frames_in_select_ > 1) {
        violation("framing", "chip select PB12: expected one 16-bit word per low period, got a second word " + word);
    }
    if (f.bits != WORD_BITS) {
        violation("frame size", "command port: expected 16-bit words, got a " + std::to_string(f.bits) + "-bit frame");
    }
    if (f.clock_mode != 0) {
        violation("spi mode", "command port: expected SPI mode 0 (clock idle low, rising edge), got mode " +
                                  std::to_string(f.clock_mode));
    }
    auto* port = dynamic_cast<GpioPort*>(board_.model_at(GPIOB_BASE));
    const auto on_spi2 = [port](unsigned pin) {
        // Without a port model the answer is false, so the pins then count as wrongly routed.
        return port != nullptr && port->mode(pin) == GPIO_MODE_ALTERNATE && port->alternate(pin) == SPI2_ALTERNATE;
    };
    if (!on_spi2(SPI_CLOCK_PB13) || !on_spi2(SPI_DATA_PB15)) {
        violation("spi pins", "command port: expected PB13 and PB15 on SPI2 (alternate function 5), got them elsewhere");
    }
    // `next_word_` is zero only for the first word after power-on, so the checks on what had to
    // come before it run once.
    if (next_word_ == 0) {
        first_word_checks(f);
    }
    // The counter stays at ten from here on, which also keeps the index into the list in range.
    if (next_word_ >= PANEL_COMMAND_COUNT) {
        violation("sequence", "command sequence: expected no word after the tenth, got " + word);
        return;
    }
    const PanelCommand& expected = PANEL_COMMANDS[next_word_];
    const std::string number = std::to_string(next_word_ + 1U);
    // A mismatch does not hold the sequence back: the next frame is compared with the next entry.
    if (f.value != expected.word) {
        violation("word", "command word " + number + ": expected " + hex(expected.word, 4) + ", got " + word);
    }
    if (next_word_ > 0) {
        const PanelCommand& previous = PANEL_COMMANDS[next_word_ - 1U];
        // With word 3 ending at 80 ms and word 4 starting at 81 ms, the gap is 1 ms, less than the
        // 2 ms that 0x8080 asks for.
        const Picoseconds gap = f.start - last_word_end_;
        if (gap < previous.then_wait_ms * PS_PER_MS) {
            violation("wait", "after command word " + std::to_string(next_word_) + " (" + hex(previous.word, 4) +
                                  "): expected a wait of at least " + std::to_string(previous.then_wait_ms) +
                                  " ms, got " + ms(gap));
        }
    }
    last_word_end_ = f.end;
    // The tenth word completes the bring-up only if nothing has been violated since power-on.
    if (++next_word_ == PANEL_COMMAND_COUNT && !broken_) {
        ready_ = true;
    }
}

void Panel::first_word_checks(const SpiFrame& f)
{
    if (!reset_released_at_) {
        violation("reset missing", "command word 1: expected a reset pulse on PD8 before it, got none");
    } else if (f.start - *reset_released_at_ < RESET_TO_COMMANDS_MIN) {
        violation("reset wait", "command word 1: expected at least 10 ms after the reset release, got " +
                                    ms(f.start - *reset_released_at_));
    }
    auto* ltdc = board_.find<Ltdc>();
    // An absent controller is treated like one that is switched off. The running time is worked
    // out only for an enabled one, as there is no useful start time otherwise.
    if (ltdc == nullptr || !ltdc->enabled()) {
        violation("controller", "command word 1: expected the LCD-TFT controller running for at least 20 ms, got it off");
    } else if (f.start - ltdc->enabled_at() < CONTROLLER_BEFORE_COMMANDS_MIN) {
        violation("controller", "command word 1: expected the LCD-TFT controller running for at least 20 ms, got " +
                                    ms(f.start - ltdc->enabled_at()));
    }
    // Runs whatever the checks above found, so timing faults show up at the same word as a missing
    // reset or a short wait.
    check_timing();
}

void Panel::check_timing()
{
    auto* ltdc = board_.find<Ltdc>();
    if (ltdc == nullptr) {
        return;
    }
    for (const TimingRegister& t : PANEL_TIMING) {
        // Masked first, so only the timing fields have to match; each register that differs calls
        // violation(), and all of them share the kind "timing".
        const uint32_t got = ltdc->peek(t.offset) & TIMING_FIELDS;
        if (got != t.expected) {
            violation("timing", std::string("pixel timing: expected LTDC ") + t.name + " " + hex(t.expected, 8) +
                                    ", got " + hex(got, 8));
        }
    }
    const uint32_t polarities = ltdc->peek(LTDC_GCR) >> GCR_POLARITY_SHIFT;
    if (polarities != GCR_POLARITIES_EXPECTED) {
        violation("polarity", "sync polarities: expected HSPOL, VSPOL, DEPOL low and PCPOL inverted (GCR 31:28 = 0001), "
                              "got " + hex(polarities, 1));
    }
    const uint64_t hz = board_.clocks().ltdc_pixel_hz;
    // An exact comparison: a clock even 1 Hz off is a violation.
    if (hz != PANEL_PIXEL_HZ) {
        violation("pixel clock", "pixel clock: expected 6067200 Hz, got " + std::to_string(hz) + " Hz");
    }
}

void Panel::controller_frame(Ltdc& ltdc)
{
    if (!ready()) {
        return;
    }
    // Checked again for each frame, since registers and clock can change after the bring-up. A
    // mismatch sets `broken_`, which is why readiness is asked a second time before the frame is
    // taken.
    check_timing();
    if (ready()) {
        picture_ = ltdc.compose();
    }
}

Picture seen_picture(Board& board)
{
    const Backlight light = backlight(board);
    // Either condition alone makes the screen dark: switched off, or on with a level of zero. The
    // result is then an empty Picture, whatever the panel holds.
    if (!light.on || light.level == 0) {
        return Picture{};
    }
    return board.panel().picture();
}

}  // namespace vboard
