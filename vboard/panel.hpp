// The LCD panel, off the chip: it watches its control lines, its reset line, the chip select
// and the SPI2 frames of its command port, and the controller's pixel stream. After a correct
// bring-up it shows the controller's frames; until then, or after any violation, it stays black.
// Each violation is reported once, in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "vboard/clock.hpp"
#include "vboard/picture.hpp"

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

class Panel {
public:
    explicit Panel(Board& board);

    // The panel's power-on state: waiting for its bring-up, black.
    void power_on();
    // The ten command words came after a correct bring-up, with no violation.
    [[nodiscard]] bool ready() const { return ready_ && !broken_; }
    [[nodiscard]] unsigned words_received() const { return next_word_; }
    // The picture on the panel's glass (not lit by itself: see `seen_picture`).
    [[nodiscard]] const Picture& picture() const { return picture_; }

private:
    enum class ControlStage : uint8_t { waiting, pe8_pulsed, pd4_high, pd1_low };
    struct Line {
        bool driven = false;
        bool high = false;
    };

    void line_changed(char port, unsigned pin, bool driven, bool high);
    void control_line(char port, unsigned pin, const Line& before, const Line& now);
    void reset_line(const Line& before, const Line& now);
    void chip_select(const Line& before, const Line& now);
    void frame(const SpiFrame& frame);
    void first_word_checks(const SpiFrame& frame);
    void check_timing();
    void controller_frame(Ltdc& ltdc);
    void violation(const std::string& kind, const std::string& text);
    [[nodiscard]] std::string control_levels() const;

    Board& board_;
    Line pe8_, pd4_, pd1_, pd8_, pb12_;
    ControlStage stage_ = ControlStage::waiting;
    std::optional<Picoseconds> reset_low_since_;
    std::optional<Picoseconds> reset_released_at_;
    unsigned frames_in_select_ = 0;
    unsigned next_word_ = 0;
    Picoseconds last_word_end_ = 0;
    bool ready_ = false;
    bool broken_ = false;
    std::set<std::string> reported_;
    Picture picture_;
};

// What a person sees: the panel's picture while the backlight is lit, black otherwise.
[[nodiscard]] Picture seen_picture(Board& board);

}  // namespace vboard
