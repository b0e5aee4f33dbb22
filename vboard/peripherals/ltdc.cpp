/*
 * Models a display controller's register block: a scan counter derived from virtual time, two
 * layers that work from shadow copies of their registers, and a picture composed on demand.
 * Register writes land in the block; layer settings take effect once `reload_shadow()` copies them
 * into `state_.active`. The scan is not stepped pixel by pixel: its place is computed from
 * `counted_since`, `pixels_before` and `pixel_hz`, so those three must change together. One clock
 * event per frame, set by `schedule_blanking()`, runs the coherence check, the frame listeners and
 * a pending reload, then sets the next.
 */
#include "vboard/peripherals/ltdc.hpp"

#include <algorithm>
#include <cstdio>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/data_cache.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/cortex_m7/scb.hpp"

namespace vboard {

namespace {

// Told once until the chip or the block is reset.
constexpr const char* INCOHERENT_FRAME_BUFFER = "LTDC incoherent frame buffer";

constexpr uint32_t TIMING_WRITABLE = 0x0FFF07FF;  // 27:16 and 10:0
constexpr uint32_t GCR_RESET = 0x00002220;        // dither widths, read-only
constexpr uint32_t GCR_WRITABLE = 0xF0010001;     // polarities, DEN, LTDCEN
constexpr uint32_t CDSR_RESET = 0x0000000F;

// Timing registers pack a horizontal value in the high half and a vertical one in the low half:
// 0x00090001 gives 9 and 1.
constexpr uint32_t H_FIELD_SHIFT = 16;
constexpr uint32_t H_FIELD_MASK = 0xFFF;
constexpr uint32_t V_FIELD_MASK = 0x7FF;

uint32_t horizontal(uint32_t timing) { return (timing >> H_FIELD_SHIFT) & H_FIELD_MASK; }
uint32_t vertical(uint32_t timing) { return timing & V_FIELD_MASK; }

struct LayerRegisterDefinition {
    const char* name;
    uint32_t offset;
    uint32_t reset;
    uint32_t writable;
};

// Both `define_layer()` and `reload_shadow()` walk this table, so a register added here is defined
// and shadowed at once. Its offset must stay below LTDC_LX_CLUTWR, where the active array ends.
constexpr LayerRegisterDefinition LAYER_REGISTERS[] = {
    {"CR", LTDC_LX_CR, 0, 0x00000013},         {"WHPCR", LTDC_LX_WHPCR, 0, 0x0FFF0FFF},
    {"WVPCR", LTDC_LX_WVPCR, 0, 0x07FF07FF},   {"CKCR", LTDC_LX_CKCR, 0, 0x00FFFFFF},
    {"PFCR", LTDC_LX_PFCR, 0, 0x00000007},     {"CACR", LTDC_LX_CACR, 0xFF, 0x000000FF},
    {"DCCR", LTDC_LX_DCCR, 0, 0xFFFFFFFF},     {"BFCR", LTDC_LX_BFCR, 0x0607, 0x00000707},
    {"CFBAR", LTDC_LX_CFBAR, 0, 0xFFFFFFFF},   {"CFBLR", LTDC_LX_CFBLR, 0, 0x1FFF1FFF},
    {"CFBLNR", LTDC_LX_CFBLNR, 0, 0x000007FF},
};

constexpr uint32_t LX_CR_LEN = 1U << 0;
constexpr uint32_t PF_MASK = 0x7;
// Indexed by the PFCR format; the order must match the cases of `to_argb()`, which reads that many
// bytes from each pixel.
constexpr uint32_t BYTES_PER_PIXEL[8] = {4, 3, 2, 2, 2, 1, 1, 2};
constexpr uint32_t CFBP_SHIFT = 16;
constexpr uint32_t CFBP_MASK = 0x1FFF;
constexpr uint32_t CFBLNBR_MASK = 0x7FF;
constexpr uint32_t OPAQUE = 0xFF000000;
constexpr uint32_t RGB_MASK = 0x00FFFFFF;
constexpr uint32_t BF1_CONSTANT_ALPHA = 4;
constexpr uint32_t BF2_ONE_MINUS_CONSTANT_ALPHA = 5;
constexpr uint32_t FULL = 255;

// Repeating the bits makes full scale reach 255: 0xA becomes 0xAA, and the 5-bit value 31 becomes
// 248 | 7 = 255.
uint32_t expand4(uint32_t v) { return v * 17U; }
uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }

// A pixel of any format as ARGB8888. The colour look-up table is not modelled: indexed
// formats show their index as a grey level.
uint32_t to_argb(uint32_t format, const uint8_t* p)
{
    // Only the first byte is read for every format: in the one-byte formats `p[1]` belongs to the
    // next pixel, or lies past the line's end.
    const uint32_t b0 = p[0];
    switch (format) {
    case 0:  // ARGB8888
        return b0 | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    case 1:  // RGB888
        return OPAQUE | b0 | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    case 2:  // RGB565
        return OPAQUE | rgb565_to_rgb888(static_cast<uint16_t>(b0 | (static_cast<uint32_t>(p[1]) << 8)));
    case 3: {  // ARGB1555
        const uint32_t v = b0 | (static_cast<uint32_t>(p[1]) << 8);
        return ((v & 0x8000U) != 0 ? OPAQUE : 0U) | (expand5((v >> 10) & 0x1FU) << 16) |
               (expand5((v >> 5) & 0x1FU) << 8) | expand5(v & 0x1FU);
    }
    case 4: {  // ARGB4444
        const uint32_t v = b0 | (static_cast<uint32_t>(p[1]) << 8);
        return (expand4(v >> 12) << 24) | (expand4((v >> 8) & 0xFU) << 16) | (expand4((v >> 4) & 0xFU) << 8) |
               expand4(v & 0xFU);
    }
    case 5:  // L8
        return OPAQUE | (b0 * 0x010101U);
    case 6:  // AL44
        return (expand4(b0 >> 4) << 24) | (expand4(b0 & 0xFU) * 0x010101U);
    default:  // AL88
        return (static_cast<uint32_t>(p[1]) << 24) | (b0 * 0x010101U);
    }
}

// Mixes one layer pixel with the colour below, in integer steps of 1/255. With CACR 255, BFCR
// 0x0607 and a pixel alpha of 128, f1 is 128 and f2 is 127, so a component of 200 over 100 gives
// (25600 + 12700) / 255 = 150. Factor codes other than the two named constants count as constant
// times pixel alpha.
uint32_t blend(uint32_t argb, uint32_t below, uint32_t cacr, uint32_t bfcr)
{
    const uint32_t constant = cacr & 0xFFU;
    const uint32_t pixel_alpha = argb >> 24;
    const uint32_t combined = constant * pixel_alpha / FULL;
    const uint32_t f1 = ((bfcr >> 8) & 7U) == BF1_CONSTANT_ALPHA ? constant : combined;
    const uint32_t f2 = (bfcr & 7U) == BF2_ONE_MINUS_CONSTANT_ALPHA ? FULL - constant : FULL - combined;
    if (f1 == FULL && f2 == 0) {
        return argb & RGB_MASK;  // opaque: the layer's pixel as it is
    }
    if (f1 == 0 && f2 == FULL) {
        return below;  // transparent
    }
    uint32_t out = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (argb >> shift) & 0xFFU;
        const uint32_t b = (below >> shift) & 0xFFU;
        // The two factors can add up to more than 255: BF1 as constant alpha 255 with a pixel
        // alpha of 0 makes both 255. Without the clamp the sum would spill into the next
        // component.
        out |= std::min(FULL, (c * f1 + b * f2) / FULL) << shift;
    }
    return out;
}

}  // namespace

Ltdc::Ltdc(Board& board, Placement at) : Peripheral("LTDC", at), board_(board)
{
    // A new timing value moves the pixel at which blanking starts, so the pending event is
    // replaced before the listeners hear of the change.
    auto timing_changed = [this](uint32_t, uint32_t, uint32_t) {
        schedule_blanking();
        scan_changed();
    };
    define("SSCR", LTDC_SSCR, 0, TIMING_WRITABLE).on_write = timing_changed;
    define("BPCR", LTDC_BPCR, 0, TIMING_WRITABLE).on_write = timing_changed;
    define("AWCR", LTDC_AWCR, 0, TIMING_WRITABLE).on_write = timing_changed;
    define("TWCR", LTDC_TWCR, 0, TIMING_WRITABLE).on_write = timing_changed;
    define("GCR", LTDC_GCR, GCR_RESET, GCR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        const bool was_on = (before & LTDC_GCR_LTDCEN) != 0;
        const bool is_on = (now & LTDC_GCR_LTDCEN) != 0;
        // Only a change of LTDCEN starts or stops the scan; rewriting GCR with the bit still set
        // keeps the pixel count. Listeners are told either way, since the polarities may differ.
        if (!was_on && is_on) {
            started();
        } else if (was_on && !is_on) {
            stopped();
        }
        scan_changed();
    };
    // IMR reloads at once and reads 0 again; VBR stays set until the next vertical blanking.
    define("SRCR", LTDC_SRCR, 0, LTDC_SRCR_IMR | LTDC_SRCR_VBR).on_write = [this](uint32_t, uint32_t now, uint32_t) {
        // With IMR and VBR written together, the reload happens now and VBR stays, so a second one
        // follows at blanking.
        if ((now & LTDC_SRCR_IMR) != 0) {
            reload_shadow();
            poke(LTDC_SRCR, now & ~LTDC_SRCR_IMR);
        }
    };
    define("BCCR", LTDC_BCCR, 0, RGB_MASK);
    define("IER", LTDC_IER, 0, 0xF);
    define_read_only("ISR", LTDC_ISR, 0);
    define("ICR", LTDC_ICR, 0, 0);
    define("LIPCR", LTDC_LIPCR, 0, V_FIELD_MASK);
    define_read_only("CPSR", LTDC_CPSR, 0).on_read = [this](uint32_t) {
        const ScanPosition p = position();
        return (p.x << 16) | p.y;
    };
    // `shows_at` and `on_read` share `status_at()`, so the value foretold for a time and the value
    // read at that time agree.
    Register& cdsr = define_read_only("CDSR", LTDC_CDSR, CDSR_RESET);
    cdsr.steady_until = [this](Picoseconds from) { return status_steady_until(from); };
    cdsr.shows_at = [this](Picoseconds when) { return status_at(when); };
    cdsr.on_read = [this](uint32_t) { return status_at(board_.now()); };
    define_layer(1, LTDC_LAYER1);
    define_layer(2, LTDC_LAYER2);
    board_.on_clocks_changed([this] { clocks_changed(); });
    // Must follow `define_layer()`, whose registers it reads: the active set then starts from
    // their reset values, such as 0xFF for CACR, not from zeros.
    reload_shadow();
}

void Ltdc::define_layer(unsigned layer, uint32_t block)
{
    const std::string prefix = "L" + std::to_string(layer);
    for (const LayerRegisterDefinition& definition : LAYER_REGISTERS) {
        define(prefix + definition.name, block + definition.offset, definition.reset, definition.writable);
    }
    // Kept out of the table because its word index, 16, is one past the end of the active array.
    define(prefix + "CLUTWR", block + LTDC_LX_CLUTWR, 0);
}

// Layers count from 1. Layer 0 wraps to a huge index, and it or an offset from 0x40 up makes
// `at()` throw. An offset the table does not list reads 0.
uint32_t Ltdc::active(unsigned layer, uint32_t offset) const { return state_.active.at(layer - 1U).at(offset / 4U); }

void Ltdc::reload_shadow()
{
    for (unsigned layer = 0; layer < 2; ++layer) {
        const uint32_t block = layer == 0 ? LTDC_LAYER1 : LTDC_LAYER2;
        for (const LayerRegisterDefinition& definition : LAYER_REGISTERS) {
            state_.active[layer][definition.offset / 4U] = peek(block + definition.offset);
        }
    }
}

void Ltdc::on_reset()
{
    // The event's id lives in `state_`, so it has to be cancelled before the state is cleared;
    // otherwise the event would still fire with no id left to cancel it. The listeners are outside
    // `State` and survive.
    board_.clock().cancel(state_.blanking_event);
    state_ = {};
    reload_shadow();
    board_.rearm(INCOHERENT_FRAME_BUFFER);
    scan_changed();
}

void Ltdc::started()
{
    // Anchors the count at pixel 0, now, so the scan begins at x = 0, y = 0. This comes before
    // `schedule_blanking()`, which computes its time from these fields.
    state_.enabled_at = board_.now();
    state_.counted_since = board_.now();
    state_.pixels_before = 0;
    state_.pixel_hz = board_.clocks().ltdc_pixel_hz;
    schedule_blanking();
    for (const auto& listener : start_listeners_) {
        listener(*this);
    }
}

void Ltdc::stopped()
{
    board_.clock().cancel(state_.blanking_event);
    state_.blanking_event = 0;
}

// The scan goes on at the new pixel clock from where it stands.
void Ltdc::clocks_changed()
{
    if (!enabled()) {
        return;
    }
    // The count so far must be taken first, while the old anchor and rate still stand. Running 5
    // us at 10 MHz stores 50 pixels; 2 us later at 5 MHz the count is 50 + 10 = 60.
    state_.pixels_before = pixels_elapsed();
    state_.counted_since = board_.now();
    state_.pixel_hz = board_.clocks().ltdc_pixel_hz;
    schedule_blanking();
    scan_changed();
}

ScanClock Ltdc::scan_clock() const
{
    // Filled by position: the order must follow the members of `ScanClock`, where neighbours of
    // the same type would swap without a compile error.
    return ScanClock{enabled(),       state_.counted_since, state_.pixels_before, state_.pixel_hz, peek(LTDC_SSCR),
                     peek(LTDC_BPCR), peek(LTDC_AWCR),      peek(LTDC_TWCR),      peek(LTDC_GCR)};
}

void Ltdc::scan_changed()
{
    for (const auto& listener : scan_listeners_) {
        listener(*this);
    }
}

uint64_t Ltdc::pixels_elapsed() const { return pixels_elapsed_at(board_.now()); }

// Counts from the start of the scan, across frames; callers take the remainder. `at` must not lie
// before `counted_since`. A stopped controller counts 0, which puts its position at 0, 0.
uint64_t Ltdc::pixels_elapsed_at(Picoseconds at) const
{
    if (!enabled()) {
        return 0;
    }
    return state_.pixels_before + ps_to_cycles(at - state_.counted_since, state_.pixel_hz);
}

// TWCR holds the totals less one, so even a zero register gives 1, and the divisions by the frame
// size never divide by zero.
uint32_t Ltdc::total_width() const { return horizontal(peek(LTDC_TWCR)) + 1U; }
uint32_t Ltdc::total_height() const { return vertical(peek(LTDC_TWCR)) + 1U; }

ScanPosition Ltdc::position() const { return position_at(board_.now()); }

ScanPosition Ltdc::position_at(Picoseconds at) const
{
    // In a frame of 400 by 250, pixel 100850 is 850 into the second frame: x = 50, y = 2.
    const uint64_t in_frame = pixels_elapsed_at(at) % (static_cast<uint64_t>(total_width()) * total_height());
    return ScanPosition{static_cast<uint32_t>(in_frame % total_width()),
                        static_cast<uint32_t>(in_frame / total_width())};
}

uint32_t Ltdc::status_at(Picoseconds at) const
{
    if (!enabled()) {
        return peek(LTDC_CDSR);
    }
    const ScanPosition p = position_at(at);
    const uint32_t sscr = peek(LTDC_SSCR);
    const uint32_t bpcr = peek(LTDC_BPCR);
    const uint32_t awcr = peek(LTDC_AWCR);
    uint32_t status = 0;
    status |= (p.y > vertical(bpcr) && p.y <= vertical(awcr)) ? LTDC_CDSR_VDES : 0U;
    status |= (p.x > horizontal(bpcr) && p.x <= horizontal(awcr)) ? LTDC_CDSR_HDES : 0U;
    status |= p.y <= vertical(sscr) ? LTDC_CDSR_VSYNCS : 0U;
    status |= p.x <= horizontal(sscr) ? LTDC_CDSR_HSYNCS : 0U;
    return status;
}

double Ltdc::frame_rate_hz() const
{
    // Uses the board's present clock instead of `state_.pixel_hz`, so it answers while the
    // controller is off too. 6 MHz over 400 by 250 gives 60.
    return static_cast<double>(board_.clocks().ltdc_pixel_hz) /
           static_cast<double>(static_cast<uint64_t>(total_width()) * total_height());
}

// The status bits change only where the scan crosses a horizontal sync, back-porch or active
// width, or starts a line; until the next such pixel CDSR reads the same.
Picoseconds Ltdc::status_steady_until(Picoseconds from) const
{
    if (!enabled() || state_.pixel_hz == 0) {
        return STEADY_FOREVER;
    }
    const uint32_t x = position_at(from).x;
    // The line's end is the fallback, as the vertical bits can change there. With horizontal
    // values 9, 29 and 349 and x = 20, the edges are 10, 30 and 350, and the next is 30.
    uint32_t next = total_width();
    for (uint32_t timing : {peek(LTDC_SSCR), peek(LTDC_BPCR), peek(LTDC_AWCR)}) {
        const uint32_t edge = horizontal(timing) + 1U;
        if (edge > x && edge < next) {
            next = edge;
        }
    }
    const uint64_t pixels = pixels_elapsed_at(from) - x + next - state_.pixels_before;
    // Pixels times picoseconds per second outgrows 64 bits after some 18 million pixels. The
    // division rounds up so that the pixel has been reached at the returned time: at 6 MHz, pixel
    // 1 starts at 166667 ps, and at 166666 the count would still be 0.
    const auto ps = static_cast<unsigned __int128>(pixels) * PS_PER_S;
    return state_.counted_since + static_cast<Picoseconds>((ps + state_.pixel_hz - 1U) / state_.pixel_hz);
}

// Vertical blanking begins with the first line after the active area.
void Ltdc::schedule_blanking()
{
    // Dropping the old event first keeps at most one pending, so this may be called after any
    // change.
    board_.clock().cancel(state_.blanking_event);
    state_.blanking_event = 0;
    if (!enabled() || state_.pixel_hz == 0) {
        return;
    }
    const uint64_t frame = static_cast<uint64_t>(total_width()) * total_height();
    // The remainder keeps the point inside the frame when the active height reaches or passes the
    // total height.
    const uint64_t blanking = static_cast<uint64_t>(vertical(peek(LTDC_AWCR)) + 1U) * total_width() % frame;
    const uint64_t now = pixels_elapsed();
    uint64_t target = now - now % frame + blanking;
    // Equality matters: called from `vertical_blanking()`, the scan stands on the target pixel
    // itself, and without the step to the next frame the event would be set again for the same
    // moment.
    if (target <= now) {
        target += frame;
    }
    const auto pixels = static_cast<unsigned __int128>(target - state_.pixels_before);
    const auto ps = static_cast<Picoseconds>((pixels * PS_PER_S + state_.pixel_hz - 1U) / state_.pixel_hz);
    state_.blanking_event = board_.clock().schedule_at(state_.counted_since + ps, [this] { vertical_blanking(); });
}

void Ltdc::vertical_blanking()
{
    state_.blanking_event = 0;
    ++state_.frames;
    // The check and the listeners come before the reload, so a listener that calls `compose()`
    // gets the frame with the registers it was scanned with; the new set counts from the next
    // frame.
    check_coherence();
    for (const auto& listener : frame_listeners_) {
        listener(*this);
    }
    if ((peek(LTDC_SRCR) & LTDC_SRCR_VBR) != 0) {
        reload_shadow();
        poke(LTDC_SRCR, peek(LTDC_SRCR) & ~LTDC_SRCR_VBR);
    }
    // Set again last, so a listener that has turned the controller off ends the chain here.
    schedule_blanking();
}

bool Ltdc::layer_reads_write_back_memory(unsigned layer) const
{
    const auto& r = state_.active[layer - 1U];
    if ((r[LTDC_LX_CR / 4U] & LX_CR_LEN) == 0) {
        return false;
    }
    const uint32_t pitch = (r[LTDC_LX_CFBLR / 4U] >> CFBP_SHIFT) & CFBP_MASK;
    const uint32_t lines = r[LTDC_LX_CFBLNR / 4U] & CFBLNBR_MASK;
    const auto* mpu = board_.find<Mpu>();
    // Tests the whole span from the buffer's start, pitch times lines; without an MPU the answer
    // is false.
    return mpu != nullptr && mpu->write_back_somewhere(r[LTDC_LX_CFBAR / 4U], pitch * lines);
}

// The controller fetches its frame buffers itself, past the core's data cache: from write-back
// cacheable memory it gets what memory holds, which need not be what the core has written.
void Ltdc::check_coherence()
{
    const auto* scb = board_.find<Scb>();
    const auto* mpu = board_.find<Mpu>();
    if (scb == nullptr || mpu == nullptr) {
        return;
    }
    CoherenceKey key;
    key.mpu_generation = mpu->generation();
    key.data_cache_on = (scb->peek(SCB_CCR) & SCB_CCR_DC) != 0;
    for (unsigned layer = 0; layer < 2; ++layer) {
        key.layer[layer] = {state_.active[layer][LTDC_LX_CR / 4U], state_.active[layer][LTDC_LX_CFBAR / 4U],
                            state_.active[layer][LTDC_LX_CFBLNR / 4U]};
    }
    // Runs every frame, so an unchanged key ends it early. The key is stored before the cache
    // test, which means a frame with nothing to tell is remembered as well.
    if (state_.coherence_checked == key) {
        return;
    }
    state_.coherence_checked = key;
    if (!key.data_cache_on) {
        return;
    }
    for (unsigned layer = 1; layer <= 2; ++layer) {
        if (!layer_reads_write_back_memory(layer)) {
            continue;
        }
        char text[320];
        std::snprintf(text, sizeof text,
                      "LTDC layer %u: expected its frame buffer at 0x%08X in memory the data cache does not hold "
                      "back (strongly ordered, device, non-cacheable or write-through), got write-back cacheable "
                      "memory with the data cache on: the controller shows what memory holds, not what the core wrote",
                      layer, active(layer, LTDC_LX_CFBAR));
        board_.report_once(INCOHERENT_FRAME_BUFFER, text);
        // One report covers both layers: the first one found is named, and the text shares a
        // single key that `on_reset()` arms again.
        return;
    }
}

Ltdc::LayerLine Ltdc::layer_line(unsigned layer, uint32_t v) const
{
    const auto& r = state_.active[layer - 1U];
    LayerLine line;
    line.on = (r[LTDC_LX_CR / 4U] & LX_CR_LEN) != 0;
    line.h_start = r[LTDC_LX_WHPCR / 4U] & H_FIELD_MASK;
    line.h_stop = (r[LTDC_LX_WHPCR / 4U] >> 16) & H_FIELD_MASK;
    line.format = r[LTDC_LX_PFCR / 4U] & PF_MASK;
    line.bytes = BYTES_PER_PIXEL[line.format];
    line.dccr = r[LTDC_LX_DCCR / 4U];
    line.cacr = r[LTDC_LX_CACR / 4U];
    line.bfcr = r[LTDC_LX_BFCR / 4U];
    const uint32_t v_start = r[LTDC_LX_WVPCR / 4U] & V_FIELD_MASK;
    const uint32_t v_stop = (r[LTDC_LX_WVPCR / 4U] >> 16) & V_FIELD_MASK;
    const uint32_t lines = r[LTDC_LX_CFBLNR / 4U] & CFBLNBR_MASK;
    if (line.on && v >= v_start && v <= v_stop && v - v_start < lines && line.h_stop >= line.h_start) {
        const uint32_t pitch = (r[LTDC_LX_CFBLR / 4U] >> CFBP_SHIFT) & CFBP_MASK;
        const uint32_t address = r[LTDC_LX_CFBAR / 4U] + (v - v_start) * pitch;
        // A line that is not all in memory shows the default colour, as a failed fetch would.
        line.pixels =
            board_.data_cache().seen_by_bus_master(address, static_cast<std::size_t>(line.h_stop - line.h_start + 1U) *
                                                                line.bytes);
    }
    return line;
}

uint32_t Ltdc::LayerLine::over(uint32_t h, uint32_t below) const
{
    if (!on) {
        return below;
    }
    // Outside its window an enabled layer still blends its default colour. With DCCR 0 and BFCR
    // 0x0607 the alpha is 0, so what lies below shows through.
    uint32_t argb = dccr;
    if (pixels != nullptr && h >= h_start && h <= h_stop) {
        argb = to_argb(format, pixels + static_cast<std::size_t>(h - h_start) * bytes);
    }
    return blend(argb, below, cacr, bfcr);
}

Picture Ltdc::compose() const
{
    // The picture starts all zero, so pixels past the active area stay black. Nothing here depends
    // on the controller being enabled.
    Picture picture;
    const uint32_t bpcr = peek(LTDC_BPCR);
    const uint32_t awcr = peek(LTDC_AWCR);
    const uint32_t background = peek(LTDC_BCCR) & RGB_MASK;
    for (unsigned row = 0; row < PICTURE_HEIGHT; ++row) {
        const uint32_t v = vertical(bpcr) + 1U + row;
        if (v > vertical(awcr)) {
            break;  // beyond the active area the panel gets no pixel
        }
        // Each layer's registers and line address are worked out once per row, leaving only the
        // pixel lookup and blend to the inner loop.
        const LayerLine first = layer_line(1, v);
        const LayerLine second = layer_line(2, v);
        for (unsigned column = 0; column < PICTURE_WIDTH; ++column) {
            const uint32_t h = horizontal(bpcr) + 1U + column;
            if (h > horizontal(awcr)) {
                break;
            }
            // Layer 1 goes over the background and layer 2 over that result; the nesting fixes the
            // stacking order.
            picture.at(column, row) = second.over(h, first.over(h, background));
        }
    }
    return picture;
}

}  // namespace vboard
