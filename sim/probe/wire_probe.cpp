/*
 * Records the board's pins in a value change dump by listening to its GPIO ports, SPI block, LTDC
 * and DACs. Pin and backlight changes are written as they happen; SPI frames and scan lines are
 * worked out ahead as timed edges in two queues. catch_up merges those queues into the dump up to
 * a given time, and the handlers call it before they write at the present moment, which keeps the
 * dump in time order. A failed file ends the run; a full one ends only the dump.
 */
#include "sim/probe/wire_probe.hpp"

#include <array>

#include "firmware/board/wiring.hpp"
#include "vboard/bus/stop_run.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace sim {

namespace {

namespace wiring = board::wiring;

// Each signal is named by its pin and what the pin does on the board (board/wiring.hpp),
// "PB13_SCK", so that a reader of the dump needs no wiring diagram.
struct PinSignal {
    const char* scope;
    wiring::Pin pin;
};

constexpr const char* SCOPE_PANEL_LINK = "panel_link";
constexpr const char* SCOPE_PANEL_CONTROL = "panel_control";
constexpr const char* SCOPE_LCD_SYNCS = "lcd_syncs";
constexpr const char* SCOPE_LCD_PIXELS = "lcd_pixels";
constexpr const char* SCOPE_BUTTONS = "buttons";
constexpr const char* SCOPE_BACKLIGHT = "backlight";

// The lines whose level the GPIO ports give: the link's chip select and reset, the control lines.
constexpr PinSignal GPIO_SIGNALS[] = {
    {SCOPE_PANEL_LINK, wiring::PANEL_CHIP_SELECT}, {SCOPE_PANEL_LINK, wiring::PANEL_RESET},
    {SCOPE_PANEL_CONTROL, wiring::CONTROL_1},      {SCOPE_PANEL_CONTROL, wiring::CONTROL_2},
    {SCOPE_PANEL_CONTROL, wiring::CONTROL_3},
};
constexpr wiring::Pin SPI_CLOCK = wiring::PANEL_CLOCK.pin;
constexpr wiring::Pin SPI_DATA = wiring::PANEL_DATA.pin;

// The 16 data lines of an RGB565 pixel, bit 15 (R7) first: R7-R3, G7-G2, B7-B3.
constexpr std::array<wiring::Pin, 16> DATA_LINES = {wiring::LCD_R7.pin, wiring::LCD_R6.pin, wiring::LCD_R5.pin,
                                                    wiring::LCD_R4.pin, wiring::LCD_R3.pin, wiring::LCD_G7.pin,
                                                    wiring::LCD_G6.pin, wiring::LCD_G5.pin, wiring::LCD_G4.pin,
                                                    wiring::LCD_G3.pin, wiring::LCD_G2.pin, wiring::LCD_B7.pin,
                                                    wiring::LCD_B6.pin, wiring::LCD_B5.pin, wiring::LCD_B4.pin,
                                                    wiring::LCD_B3.pin};
constexpr unsigned PIXEL_BITS = 16;

// The backlight's three DAC outputs: DAC1 channels 1 and 2, DAC2 channel 1.
struct DacOutput {
    wiring::Pin pin;
    uint32_t block;
    unsigned channel;
};
// In the order the signals are declared: backlight_changed adds the index here to
// backlight_first_.
constexpr DacOutput BACKLIGHT_OUTPUTS[] = {{wiring::BACKLIGHT_DAC1_OUT1, vboard::DAC1_BASE, 1},
                                           {wiring::BACKLIGHT_DAC1_OUT2, vboard::DAC1_BASE, 2},
                                           {wiring::BACKLIGHT_DAC2_OUT1, vboard::DAC2_BASE, 1}};
// The DACs' reference: the board's 3.3 V analog supply; a code is that fraction of 4096 of it.
constexpr double DAC_REFERENCE_VOLTS = 3.3;
// Code 2048 is 2048 x 3.3 / 4096 = 1.65 V.
constexpr double DAC_STEPS = 4096.0;

// The LTDC timing registers hold a horizontal figure in bits 16 to 27 and a vertical one in bits 0
// to 10, each one less than its count: 0x00090003 in sscr means a sync of 10 pixels and 4 lines.
constexpr uint32_t H_SHIFT = 16;
constexpr uint32_t H_MASK = 0xFFF;
constexpr uint32_t V_MASK = 0x7FF;
uint32_t horizontal(uint32_t timing) { return (timing >> H_SHIFT) & H_MASK; }
uint32_t vertical(uint32_t timing) { return timing & V_MASK; }

constexpr unsigned PINS_PER_PORT = 16;
// One number for a port and pin: B13 is 1 x 16 + 13 = 29, and declare gets back B from 29 / 16 and
// 13 from the remainder.
unsigned pin_key(char port, unsigned pin) { return static_cast<unsigned>(port - 'A') * PINS_PER_PORT + pin; }

std::string signal_name(wiring::Pin pin)
{
    return std::string("P") + pin.port + std::to_string(pin.number) + "_" + pin.function;
}

bool is(char port, unsigned number, wiring::Pin pin) { return port == pin.port && number == pin.number; }

VcdLevel level_of(vboard::PinLevel line)
{
    switch (line) {
    case vboard::PinLevel::low:
        return VcdLevel::low;
    case vboard::PinLevel::high:
        return VcdLevel::high;
    default:
        return VcdLevel::floating;
    }
}

VcdLevel level_of(bool high) { return high ? VcdLevel::high : VcdLevel::low; }

// A signal's level when active: high where its polarity bit is set, else low.
VcdLevel asserted(bool active, uint32_t gcr, uint32_t polarity_bit)
{
    // Comparing the two covers all four cases: with the polarity bit clear, active is low and
    // inactive is high.
    return level_of(active == ((gcr & polarity_bit) != 0));
}

vboard::GpioPort& port(vboard::Board& board, char letter) { return *vboard::gpio_port(board, letter); }

}  // namespace

// The order matters: Vcd::begin writes out the signals known so far, so declare comes first, and a
// handler attached earlier could write a change ahead of the header. The handlers capture this
// probe's address, so it must not move or go away while they can still be called.
WireProbe::WireProbe(vboard::Board& board, StreamFile& file, bool pixels, Say say)
    : board_(board), file_(file), vcd_(file), pixels_(pixels), ltdc_(&board.get<vboard::Ltdc>()), say_(std::move(say))
{
    if (pixels) {
        say_("--vcd-pixels: the dump grows by about " + std::to_string(VCD_PIXELS_MB_PER_S) +
             " MB a second of virtual time; it stops at " + std::to_string(file.limit() / VCD_BYTES_PER_MB) +
             " MB (--vcd-limit MB)");
    }
    declare(pixels);
    vcd_.begin();
    watch_pins();
    watch_spi();
    watch_scan();
    watch_backlight();
}

// Fills in the indices the handlers write to and sets the starting levels. Signals of one scope
// are added in a run, because Vcd::begin opens a scope again when others come in between.
void WireProbe::declare(bool pixels)
{
    for (const PinSignal& s : GPIO_SIGNALS) {
        pin_signals_[pin_key(s.pin.port, s.pin.number)] = vcd_.add({s.scope, signal_name(s.pin)});
        if (is(s.pin.port, s.pin.number, wiring::PANEL_CHIP_SELECT)) {  // then the clock and the data line
            spi_clock_ = vcd_.add({s.scope, signal_name(SPI_CLOCK)});
            spi_data_ = vcd_.add({s.scope, signal_name(SPI_DATA)});
        }
    }
    hsync_ = vcd_.add({SCOPE_LCD_SYNCS, signal_name(wiring::LCD_HSYNC.pin)});
    vsync_ = vcd_.add({SCOPE_LCD_SYNCS, signal_name(wiring::LCD_VSYNC.pin)});
    data_enable_ = vcd_.add({SCOPE_LCD_SYNCS, signal_name(wiring::LCD_DATA_ENABLE.pin)});
    if (pixels) {
        pixel_clock_ = vcd_.add({SCOPE_LCD_PIXELS, signal_name(wiring::LCD_CLOCK.pin)});
        // The clock and the 16 lines get consecutive indices, so line n is data_lines_first_ + n;
        // queue_line and the loop over the starting levels count on it.
        data_lines_first_ = vcd_.add({SCOPE_LCD_PIXELS, signal_name(DATA_LINES[0])});
        for (unsigned bit = 1; bit < PIXEL_BITS; ++bit) {
            vcd_.add({SCOPE_LCD_PIXELS, signal_name(DATA_LINES[bit])});
        }
    }
    for (const wiring::Pin& button : wiring::BUTTONS) {
        pin_signals_[pin_key(button.port, button.number)] = vcd_.add({SCOPE_BUTTONS, signal_name(button)});
    }
    backlight_first_ = vcd_.add({SCOPE_BACKLIGHT, signal_name(BACKLIGHT_OUTPUTS[0].pin), VcdKind::real});
    vcd_.add({SCOPE_BACKLIGHT, signal_name(BACKLIGHT_OUTPUTS[1].pin), VcdKind::real});
    vcd_.add({SCOPE_BACKLIGHT, signal_name(BACKLIGHT_OUTPUTS[2].pin), VcdKind::real});
    backlight_enable_ = vcd_.add({SCOPE_BACKLIGHT, "enable"});
    // Where everything stands at power-on.
    for (const auto& [key, signal] : pin_signals_) {
        vcd_.start_level(signal,
                         level_of(
                             port(board_, static_cast<char>('A' + key / PINS_PER_PORT)).line(key % PINS_PER_PORT)));
    }
    // Not in pin_signals_, so the loop above misses them; they stay at z until a pin change or a
    // frame.
    for (const unsigned spi_pin : {spi_clock_, spi_data_}) {
        vcd_.start_level(spi_pin, VcdLevel::floating);
    }
    scan_ = ltdc_->scan_clock();
    for (const unsigned sync : {hsync_, vsync_, data_enable_}) {
        vcd_.start_level(sync, VcdLevel::high);  // all active low after reset
    }
    if (pixels) {
        // Index 0 is the pixel clock and 1 to 16 the data lines, hence 17 signals.
        for (unsigned i = 0; i <= PIXEL_BITS; ++i) {
            vcd_.start_level(pixel_clock_ + i, VcdLevel::low);
        }
    }
    vcd_.start_level(backlight_enable_, VcdLevel::low);
}

void WireProbe::watch_pins()
{
    for (const char letter : {'A', 'B', 'C', 'D', 'E'}) {
        port(board_, letter).on_output_change([this, letter](unsigned pin, bool, vboard::PinLevel line) {
            pin_changed(letter, pin, line);
        });
    }
}

void WireProbe::pin_changed(char letter, unsigned pin, vboard::PinLevel line)
{
    catch_up(board_.now());
    if (is(letter, pin, SPI_CLOCK) || is(letter, pin, SPI_DATA)) {
        // Taken over by SPI2, the pin carries its idle level between frames: the clock's
        // polarity, the data line low.
        const vboard::GpioPort& b = port(board_, letter);
        const bool idle_high = is(letter, pin, SPI_CLOCK) && board_.get<vboard::Spi>().clock_mode().idle_high;
        const vboard::PinLevel carried = b.mode(pin) == vboard::GPIO_MODE_ALTERNATE ? b.line(pin, idle_high) : line;
        vcd_.change(board_.now(), is(letter, pin, SPI_CLOCK) ? spi_clock_ : spi_data_, level_of(carried));
    } else if (const auto found = pin_signals_.find(pin_key(letter, pin)); found != pin_signals_.end()) {
        vcd_.change(board_.now(), found->second, level_of(line));
    }
    check_file();
}

void WireProbe::watch_spi()
{
    auto& spi = board_.get<vboard::Spi>();
    spi.on_frame_start([this](const vboard::SpiFrame& frame) { frame_started(frame); });
    spi.on_frame_cut([this] { frame_cut(); });
}

// Every bit's edges as the block drives them: with CPHA 0 the data line changes at the start of
// the bit and is sampled at its first clock edge, halfway; with CPHA 1 it changes at that first
// edge and is sampled at the second.
void WireProbe::frame_started(const vboard::SpiFrame& frame)
{
    catch_up(board_.now());
    const bool idle_high = frame.clock.idle_high;
    const bool phase = frame.clock.samples_second_edge;
    // Rounded down, so the bits never run past frame.end; frame.bits must not be 0. With a bit of
    // 1,000 ps, CPHA 0 puts the clock edges at 500 and 1,000 ps, CPHA 1 at 0 and 500.
    const vboard::Picoseconds bit = (frame.end - frame.start) / frame.bits;
    for (unsigned i = 0; i < frame.bits; ++i) {
        const vboard::Picoseconds start = frame.start + bit * i;
        const VcdLevel data = level_of(((frame.value >> (frame.bits - 1U - i)) & 1U) != 0);
        // The whole frame is queued when it starts, most edges still in the future. catch_up looks
        // only at the front of the queue, so they must go in by time.
        link_edges_.push_back({start, spi_data_, data});
        link_edges_.push_back({start + (phase ? 0 : bit / 2), spi_clock_, level_of(!idle_high)});
        link_edges_.push_back({start + (phase ? bit / 2 : bit), spi_clock_, level_of(idle_high)});
    }
    // A frame ends with its data line back at its idle level.
    link_edges_.push_back({frame.end, spi_data_, VcdLevel::low});
}

// A frame that stops early: the edges up to now are written, the later ones are dropped, and both
// lines go to idle at once. Clearing before catch_up would lose edges that did take place.
void WireProbe::frame_cut()
{
    const vboard::Picoseconds now = board_.now();
    catch_up(now);
    link_edges_.clear();
    vcd_.change(now, spi_clock_, level_of(board_.get<vboard::Spi>().clock_mode().idle_high));
    vcd_.change(now, spi_data_, VcdLevel::low);
}

void WireProbe::watch_scan()
{
    ltdc_->on_scan_change([this](const vboard::Ltdc& ltdc) { scan_changed(ltdc); });
    // The dump grows frame by frame even when nothing else moves.
    ltdc_->on_frame([this](vboard::Ltdc&) {
        catch_up(board_.now());
        check_file();
    });
}

// Restarts the scan's edges under new settings. What is due by now is written first, while scan_
// still holds the old timing; the edges left over were computed from it and are dropped.
void WireProbe::scan_changed(const vboard::Ltdc& ltdc)
{
    const vboard::Picoseconds now = board_.now();
    catch_up(now);
    scan_edges_.clear();
    scan_ = ltdc.scan_clock();
    scan_levels_now();
    if (scan_.running && scan_.pixel_hz != 0) {
        const uint64_t width = horizontal(scan_.twcr) + 1U;
        // The line in progress is queued whole, then its past edges are removed. With a width of
        // 400 and 1,000 pixels counted, line is 2 (pixels 800 to 1,199) and next_line_ becomes 3.
        const uint64_t line = pixels_at(now) / width;
        queue_line(line);
        while (!scan_edges_.empty() && scan_edges_.front().at <= now) {
            scan_edges_.pop_front();  // set above as they stand now
        }
        next_line_ = line + 1U;
    }
    check_file();
}

// The syncs and the data enable as they stand at this moment, under the new settings.
void WireProbe::scan_levels_now()
{
    const vboard::Picoseconds now = board_.now();
    const uint32_t gcr = scan_.gcr;
    bool h = false;
    bool v = false;
    bool de = false;
    if (scan_.running && scan_.pixel_hz != 0) {
        const uint64_t width = horizontal(scan_.twcr) + 1U;
        const uint64_t height = vertical(scan_.twcr) + 1U;
        // The pixel count runs on over frames. With 400 x 250 pixels a frame, pixel 100,805 is 805
        // into its frame: x = 5, y = 2.
        const uint64_t in_frame = pixels_at(now) % (width * height);
        const uint64_t x = in_frame % width;
        const uint64_t y = in_frame / width;
        h = x <= horizontal(scan_.sscr);
        v = y <= vertical(scan_.sscr);
        // The registers hold last positions counted from the line's start: with 29 in bpcr and 349
        // in awcr, pixels 30 to 349 are active, 320 in all.
        de = x > horizontal(scan_.bpcr) && x <= horizontal(scan_.awcr) && y > vertical(scan_.bpcr) &&
             y <= vertical(scan_.awcr);
    }
    vcd_.change(now, hsync_, asserted(h, gcr, vboard::LTDC_GCR_HSPOL));
    vcd_.change(now, vsync_, asserted(v, gcr, vboard::LTDC_GCR_VSPOL));
    vcd_.change(now, data_enable_, asserted(de, gcr, vboard::LTDC_GCR_DEPOL));
}

uint64_t WireProbe::pixels_at(vboard::Picoseconds at) const
{
    return scan_.pixels_before + vboard::ps_to_cycles(at - scan_.since, scan_.pixel_hz);
}

// A pixel counted before the scan's clock last changed lies behind it.
vboard::Picoseconds WireProbe::pixel_start(uint64_t pixel) const
{
    if (pixel < scan_.pixels_before) {
        return scan_.since;
    }
    // The product passes 64 bits after about 18.4 million pixels, some 3 seconds at 6.0672 MHz,
    // hence the 128-bit type.
    const auto ps = static_cast<unsigned __int128>(pixel - scan_.pixels_before) * vboard::PS_PER_S;
    // Rounded up to the first whole picosecond inside the pixel: at 6,067,200 Hz a pixel lasts
    // 164,820.68 ps, so pixel 1 starts at 164,821.
    return scan_.since + static_cast<vboard::Picoseconds>((ps + scan_.pixel_hz - 1U) / scan_.pixel_hz);
}

// One line of the scan: the horizontal sync at its start, the vertical sync on the frame's first
// line and after its last, the data enable around the active pixels of an active line; with the
// pixels, every pixel clock edge and the data of every active pixel.
void WireProbe::queue_line(uint64_t line)
{
    const uint32_t gcr = scan_.gcr;
    const uint64_t width = horizontal(scan_.twcr) + 1U;
    const uint64_t height = vertical(scan_.twcr) + 1U;
    const uint64_t y = line % height;
    const uint64_t first = line * width;
    const uint64_t sync_end = horizontal(scan_.sscr) + 1U;
    const uint64_t active_start = horizontal(scan_.bpcr) + 1U;
    const uint64_t active_end = horizontal(scan_.awcr) + 1U;
    const bool active_line = y > vertical(scan_.bpcr) && y <= vertical(scan_.awcr);
    auto at = [&](uint64_t x) { return pixel_start(first + x); };
    scan_edges_.push_back({at(0), hsync_, asserted(true, gcr, vboard::LTDC_GCR_HSPOL)});
    // The vertical sync is queued only where it changes: with a vertical field of 3 in sscr, on
    // rows 0 and 4.
    if (y == 0 || y == vertical(scan_.sscr) + 1U) {
        scan_edges_.push_back({at(0), vsync_, asserted(y == 0, gcr, vboard::LTDC_GCR_VSPOL)});
    }
    if (!pixels_) {
        scan_edges_.push_back({at(sync_end), hsync_, asserted(false, gcr, vboard::LTDC_GCR_HSPOL)});
        if (active_line) {
            scan_edges_.push_back({at(active_start), data_enable_, asserted(true, gcr, vboard::LTDC_GCR_DEPOL)});
            scan_edges_.push_back({at(active_end), data_enable_, asserted(false, gcr, vboard::LTDC_GCR_DEPOL)});
        }
        return;
    }
    // Lines queued under the same frame count share one picture, so composing is not repeated for
    // each line.
    if (picture_frame_ != ltdc_->frames()) {
        picture_ = ltdc_->compose();
        picture_frame_ = ltdc_->frames();
    }
    const bool inverted = (gcr & vboard::LTDC_GCR_PCPOL) != 0;
    // Wraps to a huge number above the active rows, as column does left of the active pixels;
    // shown is tested before either is used.
    const uint64_t row = y - vertical(scan_.bpcr) - 1U;
    for (uint64_t x = 0; x < width; ++x) {
        const vboard::Picoseconds start = at(x);
        const vboard::Picoseconds half = start + (at(x + 1U) - start) / 2U;
        if (x == sync_end) {
            scan_edges_.push_back({start, hsync_, asserted(false, gcr, vboard::LTDC_GCR_HSPOL)});
        }
        if (active_line && x == active_start) {
            scan_edges_.push_back({start, data_enable_, asserted(true, gcr, vboard::LTDC_GCR_DEPOL)});
        }
        if (active_line && x == active_end) {
            scan_edges_.push_back({start, data_enable_, asserted(false, gcr, vboard::LTDC_GCR_DEPOL)});
        }
        const bool shown = active_line && x >= active_start && x < active_end;
        const uint64_t column = x - active_start;
        uint32_t rgb = 0;
        if (shown && column < vboard::PICTURE_WIDTH && row < vboard::PICTURE_HEIGHT) {
            rgb = picture_.at(static_cast<unsigned>(column), static_cast<unsigned>(row));
        }
        // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 0xF800 + 0x0400 +
        // 0x0008 = 0xFC08.
        const uint32_t pixel = ((rgb >> 8U) & 0xF800U) | ((rgb >> 5U) & 0x07E0U) | ((rgb >> 3U) & 0x001FU);
        for (unsigned bit = 0; bit < PIXEL_BITS; ++bit) {
            const bool high = ((pixel >> (PIXEL_BITS - 1U - bit)) & 1U) != 0;
            // All 16 lines are queued for each pixel; Vcd::change drops those that keep their
            // level.
            scan_edges_.push_back({start, data_lines_first_ + bit, level_of(high)});
        }
        // The data changes with the first clock edge of the pixel; the other edge comes half a
        // pixel later, when the data is steady.
        scan_edges_.push_back({start, pixel_clock_, level_of(!inverted)});
        scan_edges_.push_back({half, pixel_clock_, level_of(inverted)});
    }
}

// Writes the edges due by the given time, taking the earlier front of the two queues at each step,
// and returns when neither has one due. Calling it again for the same time adds nothing.
void WireProbe::catch_up(vboard::Picoseconds until)
{
    const bool scanning = scan_.running && scan_.pixel_hz != 0;
    const uint64_t width = horizontal(scan_.twcr) + 1U;
    for (;;) {
        // A line is worked out only when the last one is used up and the new one has begun, so the
        // queue holds one line at most and stays in order.
        if (scanning && scan_edges_.empty() && pixel_start(next_line_ * width) <= until) {
            queue_line(next_line_++);
        }
        const bool scan_due = !scan_edges_.empty() && scan_edges_.front().at <= until;
        const bool link_due = !link_edges_.empty() && link_edges_.front().at <= until;
        if (!scan_due && !link_due) {
            return;
        }
        // On a tie the link's edge goes first.
        const bool link_first = link_due && (!scan_due || link_edges_.front().at <= scan_edges_.front().at);
        std::deque<Edge>& from = link_first ? link_edges_ : scan_edges_;
        const Edge edge = from.front();
        from.pop_front();
        vcd_.change(edge.at, edge.signal, edge.level);
    }
}

void WireProbe::watch_backlight()
{
    for (const uint32_t block : {vboard::DAC1_BASE, vboard::DAC2_BASE}) {
        dynamic_cast<vboard::Dac&>(*board_.model_at(block)).on_change([this] { backlight_changed(); });
    }
}

void WireProbe::backlight_changed()
{
    const vboard::Picoseconds now = board_.now();
    catch_up(now);
    // The handler is not told which output moved, so all three are offered; change_real writes
    // only those whose voltage differs.
    for (unsigned i = 0; i < std::size(BACKLIGHT_OUTPUTS); ++i) {
        const DacOutput& out = BACKLIGHT_OUTPUTS[i];
        const auto& dac = dynamic_cast<vboard::Dac&>(*board_.model_at(out.block));
        vcd_.change_real(now, backlight_first_ + i,
                         static_cast<double>(dac.output(out.channel)) * DAC_REFERENCE_VOLTS / DAC_STEPS);
    }
    vcd_.change(now, backlight_enable_, level_of(vboard::backlight(board_).on));
    check_file();
}

// A file that cannot take more ends the run where it stands; a dump at its limit ends there and
// the run goes on.
void WireProbe::check_file()
{
    if (file_.limited() && !limit_told_) {
        limit_told_ = true;
        say_("--vcd: the dump reached its limit of " + std::to_string(file_.limit() / VCD_BYTES_PER_MB) + " MB at " +
             vboard::format_time(board_.now()) +
             "; it ends there, at a whole record, and the run goes on (--vcd-limit MB)");
    }
    if (!file_.failed() || stop_asked_) {
        return;
    }
    // check_file runs inside the peripherals' handlers, so the stop is thrown from a clock event
    // at the present time, not from here; the flag keeps later calls from scheduling another.
    stop_asked_ = true;
    board_.clock().schedule_outside_at(board_.now(), [] { throw vboard::StopRun{}; });
}

// Edges queued beyond the present moment are not written: the dump ends at the time the run stood
// at.
bool WireProbe::finish()
{
    catch_up(board_.now());
    vcd_.end(board_.now());
    return file_.close();
}

}  // namespace sim
