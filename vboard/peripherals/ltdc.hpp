// The LCD-TFT display controller: timing, the scan position, two layers with shadow registers,
// and the composition of each frame, handed on at the end of its active lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"
#include "vboard/peripherals/picture.hpp"

namespace vboard {

class Board;

constexpr uint32_t LTDC_SSCR = 0x08;
constexpr uint32_t LTDC_BPCR = 0x0C;
constexpr uint32_t LTDC_AWCR = 0x10;
constexpr uint32_t LTDC_TWCR = 0x14;
constexpr uint32_t LTDC_GCR = 0x18;
constexpr uint32_t LTDC_SRCR = 0x24;
constexpr uint32_t LTDC_BCCR = 0x2C;
constexpr uint32_t LTDC_IER = 0x34;
constexpr uint32_t LTDC_ISR = 0x38;
constexpr uint32_t LTDC_ICR = 0x3C;
constexpr uint32_t LTDC_LIPCR = 0x40;
constexpr uint32_t LTDC_CPSR = 0x44;
constexpr uint32_t LTDC_CDSR = 0x48;

constexpr uint32_t LTDC_LAYER1 = 0x84;
constexpr uint32_t LTDC_LAYER2 = 0x104;
constexpr uint32_t LTDC_LX_CR = 0x00;
constexpr uint32_t LTDC_LX_WHPCR = 0x04;
constexpr uint32_t LTDC_LX_WVPCR = 0x08;
constexpr uint32_t LTDC_LX_CKCR = 0x0C;
constexpr uint32_t LTDC_LX_PFCR = 0x10;
constexpr uint32_t LTDC_LX_CACR = 0x14;
constexpr uint32_t LTDC_LX_DCCR = 0x18;
constexpr uint32_t LTDC_LX_BFCR = 0x1C;
constexpr uint32_t LTDC_LX_CFBAR = 0x28;
constexpr uint32_t LTDC_LX_CFBLR = 0x2C;
constexpr uint32_t LTDC_LX_CFBLNR = 0x30;
constexpr uint32_t LTDC_LX_CLUTWR = 0x40;

constexpr uint32_t LTDC_GCR_LTDCEN = 1U << 0;
constexpr uint32_t LTDC_SRCR_IMR = 1U << 0;
constexpr uint32_t LTDC_SRCR_VBR = 1U << 1;
constexpr uint32_t LTDC_CDSR_VDES = 1U << 0;
constexpr uint32_t LTDC_CDSR_HDES = 1U << 1;
constexpr uint32_t LTDC_CDSR_VSYNCS = 1U << 2;
constexpr uint32_t LTDC_CDSR_HSYNCS = 1U << 3;

constexpr uint32_t LTDC_GCR_HSPOL = 1U << 31;
constexpr uint32_t LTDC_GCR_VSPOL = 1U << 30;
constexpr uint32_t LTDC_GCR_DEPOL = 1U << 29;
constexpr uint32_t LTDC_GCR_PCPOL = 1U << 28;

// What decides the controller's sync, data-enable and pixel-clock edges: its timing registers
// and polarities, and how its pixel count follows virtual time (pixel `n` of the scan starts at
// the first picosecond `since + (n - pixels_before) / pixel_hz` reaches).
struct ScanClock {
    bool running = false;
    Picoseconds since = 0;
    uint64_t pixels_before = 0;
    uint64_t pixel_hz = 0;
    uint32_t sscr = 0, bpcr = 0, awcr = 0, twcr = 0, gcr = 0;
};

// Where the scan stands: counters as the controller keeps them, 0 at the start of the syncs.
struct ScanPosition {
    uint32_t x;
    uint32_t y;
};

class Ltdc : public Peripheral {
public:
    Ltdc(Board& board, Placement at);

    // The layer registers the controller works from (the active shadow set), layer 1 or 2.
    [[nodiscard]] uint32_t active(unsigned layer, uint32_t offset) const;
    [[nodiscard]] bool enabled() const { return (peek(LTDC_GCR) & LTDC_GCR_LTDCEN) != 0; }
    // When GCR.LTDCEN was last set.
    [[nodiscard]] Picoseconds enabled_at() const { return state_.enabled_at; }
    [[nodiscard]] ScanPosition position() const;
    [[nodiscard]] double frame_rate_hz() const;
    [[nodiscard]] uint64_t frames() const { return state_.frames; }
    // The picture the controller composes from its active registers and memory, now.
    [[nodiscard]] Picture compose() const;
    // Called at the end of the active lines of every frame.
    void on_frame(std::function<void(Ltdc&)> listener) { frame_listeners_.push_back(std::move(listener)); }
    [[nodiscard]] ScanClock scan_clock() const;
    // Called after anything in `scan_clock()` may have changed (a start, a stop, a new pixel
    // clock, a timing or polarity write, a reset).
    void on_scan_change(std::function<void(Ltdc&)> listener) { scan_listeners_.push_back(std::move(listener)); }
    // Called when GCR.LTDCEN is set: the pixel bus starts.
    void on_start(std::function<void(Ltdc&)> listener) { start_listeners_.push_back(std::move(listener)); }

private:
    void on_reset() override;
    void define_layer(unsigned layer, uint32_t block);
    void reload_shadow();
    void started();
    void stopped();
    void clocks_changed();
    void scan_changed();
    void schedule_blanking();
    void vertical_blanking();
    void check_coherence();
    [[nodiscard]] bool layer_reads_write_back_memory(unsigned layer) const;
    [[nodiscard]] uint64_t pixels_elapsed() const;
    [[nodiscard]] uint64_t pixels_elapsed_at(Picoseconds at) const;
    [[nodiscard]] ScanPosition position_at(Picoseconds at) const;
    // CDSR as a read at `at` shows it, and when it next changes after `from`.
    [[nodiscard]] uint32_t status_at(Picoseconds at) const;
    [[nodiscard]] Picoseconds status_steady_until(Picoseconds from) const;
    [[nodiscard]] uint32_t total_width() const;
    [[nodiscard]] uint32_t total_height() const;
    // What one layer contributes to one line of the picture.
    struct LayerLine {
        bool on = false;
        uint32_t h_start = 0, h_stop = 0;
        uint32_t format = 0, bytes = 0;
        uint32_t dccr = 0, cacr = 0, bfcr = 0;
        const uint8_t* pixels = nullptr;  // the frame-buffer line, or none outside the window
        [[nodiscard]] uint32_t over(uint32_t h, uint32_t below) const;
    };
    [[nodiscard]] LayerLine layer_line(unsigned layer, uint32_t v) const;

    // The coherence check's last answer, kept until the MPU, the cache or the layers change.
    struct CoherenceKey {
        uint64_t mpu_generation = 0;
        bool data_cache_on = false;
        std::array<uint32_t, 3> layer[2]{};  // CR, CFBAR, CFBLNR
        bool operator==(const CoherenceKey&) const = default;
    };
    // The controller beside its registers: the active shadow set and the scan.
    struct State {
        std::array<std::array<uint32_t, LTDC_LX_CLUTWR / 4>, 2> active{};
        Picoseconds enabled_at = 0;
        Picoseconds counted_since = 0;  // the pixel count below was taken then
        uint64_t pixels_before = 0;
        uint64_t pixel_hz = 0;
        VirtualClock::EventId blanking_event = 0;
        uint64_t frames = 0;
        std::optional<CoherenceKey> coherence_checked;
    };

    Board& board_;
    State state_;
    // Who watches the scan: wired once, with the board.
    std::vector<std::function<void(Ltdc&)>> frame_listeners_;
    std::vector<std::function<void(Ltdc&)>> start_listeners_;
    std::vector<std::function<void(Ltdc&)>> scan_listeners_;
};

}  // namespace vboard
