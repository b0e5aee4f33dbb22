// A logic analyser on the board's wires: the panel link and its control lines, the LCD
// controller's syncs (and, asked for, its pixel clock and data lines), the buttons and the
// backlight, each edge at its virtual time, streamed into a value change dump as the run goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sim/output/stream_file.hpp"
#include "sim/output/vcd.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/spi.hpp"

namespace sim {

// The pixel clock and the 16 data lines make the dump about 70 times larger: the demo's 2.6 MB
// becomes about 550 MB, about 180 MB a second of virtual time (measured on the demo, natively).
constexpr unsigned VCD_PIXELS_MB_PER_S = 180;
// The bound a dump stops at unless the command line gives another: a few seconds with the pixels,
// hours without them.
constexpr unsigned VCD_DEFAULT_LIMIT_MB = 500;
constexpr uint64_t VCD_BYTES_PER_MB = 1'000'000;
constexpr unsigned MOST_VCD_LIMIT_MB = 1'000'000;  // a terabyte

class WireProbe {
public:
    using Say = std::function<void(const std::string&)>;
    // Watches `board` from now on (right after power-on); with `pixels`, the pixel clock and the
    // 16 data lines too, said up front with the rate it writes. The file's limit stops the dump,
    // not the run, said in one line when it is reached.
    WireProbe(vboard::Board& board, StreamFile& file, bool pixels, Say say);
    WireProbe(const WireProbe&) = delete;
    WireProbe& operator=(const WireProbe&) = delete;

    // Everything up to the board's time is in the dump; the file is closed. False and the
    // file's error when it could not be written.
    bool finish();
    // Whether the file could not be written; the run is then asked to end.
    [[nodiscard]] bool failed() const { return file_.failed(); }

private:
    struct Edge {
        vboard::Picoseconds at;
        unsigned signal;
        VcdLevel level;
    };
    void declare(bool pixels);
    void watch_pins();
    void watch_spi();
    void watch_scan();
    void watch_backlight();
    void pin_changed(char port, unsigned pin, vboard::PinLevel line);
    void frame_started(const vboard::SpiFrame& frame);
    void frame_cut();
    void scan_changed(const vboard::Ltdc& ltdc);
    void backlight_changed();
    // Writes the edges that are due up to `until`, the scan's and the link's in time order.
    void catch_up(vboard::Picoseconds until);
    void queue_line(uint64_t line);
    void scan_levels_now();
    [[nodiscard]] vboard::Picoseconds pixel_start(uint64_t pixel) const;
    [[nodiscard]] uint64_t pixels_at(vboard::Picoseconds at) const;
    void check_file();

    vboard::Board& board_;
    StreamFile& file_;
    Vcd vcd_;
    bool pixels_;
    std::map<unsigned, unsigned> pin_signals_;  // port letter * 16 + pin: signal
    unsigned spi_clock_ = 0, spi_data_ = 0;
    unsigned hsync_ = 0, vsync_ = 0, data_enable_ = 0, pixel_clock_ = 0;
    unsigned data_lines_first_ = 0;
    unsigned backlight_first_ = 0, backlight_enable_ = 0;
    std::deque<Edge> link_edges_;  // the bits of the frame on the wire, ahead of the board's time
    std::deque<Edge> scan_edges_;  // the rest of the line the scan stands in
    vboard::ScanClock scan_{};
    uint64_t next_line_ = 0;
    vboard::Ltdc* ltdc_ = nullptr;
    std::optional<uint64_t> picture_frame_;  // the frame whose picture the data lines show
    vboard::Picture picture_;
    bool stop_asked_ = false;
    Say say_;
    bool limit_told_ = false;
};

}  // namespace sim
