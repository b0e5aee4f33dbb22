/*
 * Models a clock tree on virtual time: register writes start, stop and select clock sources, and
 * the resulting frequencies are published to the board. The registers hold what software wrote,
 * while state_ holds what has been reached: ready oscillators, pending start-ups, the system clock
 * source in use and each PLL's latched fraction. Write handlers and start-up events bring state_
 * up to date first and call clocks_may_have_changed() last, because derive() works out the
 * frequencies from both. Where a write is refused, the old bits are poked back and the handler
 * goes on with the corrected value.
 */
#include "vboard/peripherals/rcc.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

// CR: software bits; the ready flags are the oscillators' own.
constexpr uint32_t CR_HSION = 1U << 0;
constexpr uint32_t CR_HSIKERON = 1U << 1;
constexpr unsigned CR_HSIDIV_SHIFT = 3;
constexpr uint32_t CR_HSIDIV = 0x3U << CR_HSIDIV_SHIFT;
constexpr uint32_t CR_HSIDIVF = 1U << 5;
constexpr uint32_t CR_CSION = 1U << 7;
constexpr uint32_t CR_CSIKERON = 1U << 9;
constexpr uint32_t CR_HSI48ON = 1U << 12;
constexpr uint32_t CR_HSEON = 1U << 16;
constexpr uint32_t CR_HSEBYP = 1U << 18;
constexpr uint32_t CR_HSECSSON = 1U << 19;
constexpr uint32_t CR_HSEEXT = 1U << 20;
constexpr uint32_t CR_PLL1ON = 1U << 24;
constexpr uint32_t CR_PLL2ON = 1U << 26;
constexpr uint32_t CR_PLL3ON = 1U << 28;
// The ready flags and HSIDIVF are left out, so software cannot store them; the read handler of CR
// adds them.
constexpr uint32_t CR_WRITABLE = CR_HSION | CR_HSIKERON | CR_HSIDIV | CR_CSION | CR_CSIKERON | CR_HSI48ON | CR_HSEON |
                                 CR_HSEBYP | CR_HSECSSON | CR_HSEEXT | CR_PLL1ON | CR_PLL2ON | CR_PLL3ON;
constexpr uint32_t CR_RESET = CR_HSION;

// Every oscillator and PLL: its enable, its ready flag beside it, and how long it takes to start.
// A PLL's lock time depends on its mode, taken when it starts.
enum : unsigned { OSC_HSI, OSC_CSI, OSC_HSI48, OSC_HSE, OSC_PLL1, OSC_PLL2, OSC_PLL3, OSC_LSI };
// One row per oscillator or PLL; offset tells which register holds both its enable and its ready
// bit.
struct Oscillator {
    const char* name;
    uint32_t offset;  // CR or CSR
    uint32_t on;
    uint32_t rdy;
    Picoseconds startup;
};
// The row order must follow the enum, since the same index picks the bit in state_.ready and the
// slot in state_.startups. The PLLs must stay consecutive because they are reached as OSC_PLL1 +
// n, and LSI must come after all the CR rows because keep_enables_in_use() stops there. The PLL
// start-up times of 0 are not used: start() picks the lock time.
constexpr std::array<Oscillator, Rcc::OSCILLATOR_COUNT> OSCILLATORS{{
    {"HSI", RCC_CR, 1U << 0, 1U << 2, HSI_STARTUP},
    {"CSI", RCC_CR, 1U << 7, 1U << 8, CSI_STARTUP},
    {"HSI48", RCC_CR, 1U << 12, 1U << 13, HSI48_STARTUP},
    {"HSE", RCC_CR, 1U << 16, 1U << 17, HSE_STARTUP},
    {"PLL1", RCC_CR, 1U << 24, 1U << 25, 0},
    {"PLL2", RCC_CR, 1U << 26, 1U << 27, 0},
    {"PLL3", RCC_CR, 1U << 28, 1U << 29, 0},
    {"LSI", RCC_CSR, 1U << 0, 1U << 1, LSI_STARTUP},
}};

constexpr uint32_t CFGR_SW_MASK = 0x7;
constexpr unsigned CFGR_SWS_SHIFT = 3;
// SWS is not writable: it is filled in from state_.sws on reading.
constexpr uint32_t CFGR_WRITABLE = ~(CFGR_SW_MASK << CFGR_SWS_SHIFT);

// The three PLLs: each one's bits in PLLCKSELR, PLLCFGR and CR, shifted per PLL.
constexpr unsigned PLL_COUNT = 3;
constexpr unsigned DIVM_SHIFT = 4, DIVM_STEP = 8;
constexpr uint32_t DIVM_MASK = 0x3F;
constexpr unsigned PLLCFGR_STEP = 4;  // FRACEN at bit 4n
constexpr unsigned DIVEN_SHIFT = 16, DIVEN_STEP = 3;
// With the +1 that derive() applies to each field, this multiplies by 129 (field 0x80) and divides
// by 2 for each of P, Q and R.
constexpr uint32_t PLLDIVR_RESET = 0x01010280;
constexpr uint32_t FRACN_SHIFT = 3, FRACN_MASK = 0x1FFF;
constexpr uint64_t FRACN_ONE = 8192;
constexpr uint32_t PLLSRC_MASK = 0x3;
enum : uint32_t { PLLSRC_HSI = 0, PLLSRC_CSI = 1, PLLSRC_HSE = 2 };
// The oscillator behind each PLLSRC code, and behind each SW code (3: PLL1).
constexpr std::array<unsigned, 3> PLLSRC_OSCILLATOR{OSC_HSI, OSC_CSI, OSC_HSE};
// Codes 0 to 3 also are the values of state_.sws, so enables_in_use() can index this table with it
// directly.
constexpr std::array<unsigned, 4> SW_OSCILLATOR{OSC_HSI, OSC_CSI, OSC_HSE, OSC_PLL1};
constexpr uint32_t SW_PLL1 = 3;
// Per PLL, the fields that can be written only while it is off: its reference divider (and the
// source shared by all three), its input and VCO ranges and output enables, all of PLLxDIVR.
// PLLxFRACEN and PLLxFRACR stay writable: the modulator takes FRACN when FRACEN rises.
constexpr unsigned RGE_SHIFT = 2, VCOSEL_SHIFT = 1;
constexpr uint32_t RGE_MASK = 0x3, DIVEN_MASK = 0x7;
constexpr uint32_t PLLDIVR_WRITABLE = 0x7F7FFFFF;

constexpr unsigned CDCPRE_SHIFT = 8, HPRE_SHIFT = 0, CDPPRE_SHIFT = 4, CDPPRE1_SHIFT = 4, CDPPRE2_SHIFT = 8;
constexpr unsigned SRDPPRE_SHIFT = 4;
constexpr unsigned SPI123SEL_SHIFT = 12, RNGSEL_SHIFT = 8, ADCSEL_SHIFT = 16, CKPERSEL_SHIFT = 28;

uint32_t field(uint32_t value, unsigned shift, uint32_t mask) { return (value >> shift) & mask; }

// AHB-style prescaler (HPRE, CDCPRE): 0xxx = 1, then 2, 4, 8, 16, 64, 128, 256, 512.
uint64_t ahb_divider(uint32_t code)
{
    // There is no divide by 32: code 11 gives 16 and code 12 gives 64. The code must be at most
    // 15, which the 4-bit mask at the callers ensures.
    constexpr std::array<uint64_t, 8> dividers{2, 4, 8, 16, 64, 128, 256, 512};
    return code < 8 ? 1 : dividers[code - 8];
}

// APB prescaler: 0xx = 1, then 2, 4, 8, 16.
uint64_t apb_divider(uint32_t code) { return code < 4 ? 1 : 2ULL << (code - 4); }

// Output frequencies of one PLL in Hz; 0 means that the output is not running.
struct PllOutputs {
    uint64_t p = 0, q = 0, r = 0;
};

}  // namespace

Rcc::Rcc(Board& board, Placement at) : Peripheral("RCC", at), board_(board)
{
    Register& cr = define("CR", RCC_CR, CR_RESET, CR_WRITABLE);
    // Ready flags are worked out at each read instead of stored, so they cannot disagree with
    // state_.ready. HSIDIVF always reads as set, because a new HSI divider applies at once.
    cr.on_read = [this](uint32_t stored) {
        uint32_t flags = CR_HSIDIVF;
        for (unsigned i = 0; i < OSCILLATORS.size(); ++i) {
            flags |= OSCILLATORS[i].offset == RCC_CR && is_ready(i) ? OSCILLATORS[i].rdy : 0U;
        }
        return stored | flags;
    };
    cr.steady_until = [this](Picoseconds) { return ready_steady_until(); };
    define("HSICFGR", RCC_HSICFGR, 0x40000000, 0x7F000000);
    Register& cfgr = define("CFGR", RCC_CFGR, 0, CFGR_WRITABLE);
    cfgr.on_read = [this](uint32_t stored) { return (stored & CFGR_WRITABLE) | (state_.sws << CFGR_SWS_SHIFT); };
    // The switch comes before the derivation, which reads the sws it may have changed. If the
    // chosen source is not ready yet, SWS stays as it is and ready() completes the switch later.
    cfgr.on_write = [this](uint32_t, uint32_t, uint32_t) {
        switch_system_clock();
        clocks_may_have_changed();
    };
    define_clock_register("CDCFGR1", RCC_CDCFGR1, 0, 0x00000F7F);
    define_clock_register("CDCFGR2", RCC_CDCFGR2, 0, 0x00000770);
    define_clock_register("SRDCFGR", RCC_SRDCFGR, 0, 0x00000070);
    define_pll_register("PLLCKSELR", RCC_PLLCKSELR, 0x02020200, 0x03F3F3F3);
    define_pll_register("PLLCFGR", RCC_PLLCFGR, 0x01FF0000, 0x01FF0FFF);
    define_pll_register("PLL1DIVR", RCC_PLL1DIVR, PLLDIVR_RESET, PLLDIVR_WRITABLE);
    // A write here moves no clock by itself: derive() uses the latched fraction, which is taken
    // when the PLL starts or when FRACEN rises.
    define_clock_register("PLL1FRACR", RCC_PLL1FRACR, 0, 0x0000FFF8);
    define_pll_register("PLL2DIVR", RCC_PLL2DIVR, PLLDIVR_RESET, PLLDIVR_WRITABLE);
    define_clock_register("PLL2FRACR", RCC_PLL2FRACR, 0, 0x0000FFF8);
    define_pll_register("PLL3DIVR", RCC_PLL3DIVR, PLLDIVR_RESET, PLLDIVR_WRITABLE);
    define_clock_register("PLL3FRACR", RCC_PLL3FRACR, 0, 0x0000FFF8);
    define_clock_register("CDCCIPR", RCC_CDCCIPR, 0, 0x30010033);
    define_clock_register("CDCCIP1R", RCC_CDCCIP1R, 0, 0xFFFFFFFF);
    define_clock_register("CDCCIP2R", RCC_CDCCIP2R, 0, 0xFFFFFFFF);
    define_clock_register("SRDCCIPR", RCC_SRDCCIPR, 0, 0xFFFFFFFF);
    define("CIER", RCC_CIER, 0, 0x000003FF);
    Register& csr = define("CSR", RCC_CSR, 0, OSCILLATORS[OSC_LSI].on);
    csr.on_read = [this](uint32_t stored) { return stored | (is_ready(OSC_LSI) ? OSCILLATORS[OSC_LSI].rdy : 0U); };
    csr.steady_until = [this](Picoseconds) { return ready_steady_until(); };
    // CR and CSR share one handler; the captured offset tells it which rows of OSCILLATORS the
    // write concerns.
    for (uint32_t offset : {RCC_CR, RCC_CSR}) {
        reg(offset).on_write = [this, offset](uint32_t before, uint32_t now, uint32_t) {
            enables_written(offset, before, now);
        };
    }

    define_reset_register("AHB3RSTR", RCC_AHB3RSTR);
    define_reset_register("AHB1RSTR", RCC_AHB1RSTR);
    define_reset_register("AHB2RSTR", RCC_AHB2RSTR);
    define_reset_register("AHB4RSTR", RCC_AHB4RSTR);
    define_reset_register("APB3RSTR", RCC_APB3RSTR);
    define_reset_register("APB1LRSTR", RCC_APB1LRSTR);
    define_reset_register("APB1HRSTR", RCC_APB1HRSTR);
    define_reset_register("APB2RSTR", RCC_APB2RSTR);
    define_reset_register("APB4RSTR", RCC_APB4RSTR);
    // The enable registers have no write handler here, and derive() does not consult them: a
    // peripheral's clock frequency is the same whether or not its enable bit is set.
    define("AHB3ENR", RCC_AHB3ENR, 0);
    define("AHB1ENR", RCC_AHB1ENR, 0);
    define("AHB2ENR", RCC_AHB2ENR, 0);
    define("AHB4ENR", RCC_AHB4ENR, 0);
    define("APB3ENR", RCC_APB3ENR, 0);
    define("APB1LENR", RCC_APB1LENR, 0);
    define("APB1HENR", RCC_APB1HENR, 0);
    define("APB2ENR", RCC_APB2ENR, 0);
    define("APB4ENR", RCC_APB4ENR, 0);
}

// The ready flags change only when a start-up that is under way ends (or a write stops one):
// with none under way they hold for good.
Picoseconds Rcc::ready_steady_until() const
{
    for (VirtualClock::EventId startup : state_.startups) {
        if (startup != 0) {
            // The next event may belong to something else, but it cannot be later than the pending
            // start-up, so the flags hold at least until then.
            return board_.clock().next_event_time();
        }
    }
    return STEADY_FOREVER;
}

// For registers whose fields take effect at once: the value is already stored when the handler
// runs, so deriving the clocks again is enough.
void Rcc::define_clock_register(const char* name, uint32_t offset, uint32_t reset_value, uint32_t writable)
{
    define(name, offset, reset_value, writable).on_write = [this](uint32_t, uint32_t, uint32_t) {
        clocks_may_have_changed();
    };
}

// For registers with fields that a running PLL locks; the handler needs the old value to restore
// them.
void Rcc::define_pll_register(const char* name, uint32_t offset, uint32_t reset_value, uint32_t writable)
{
    define(name, offset, reset_value, writable).on_write = [this, offset](uint32_t before, uint32_t now, uint32_t) {
        pll_register_written(offset, before, now);
    };
}

void Rcc::define_reset_register(const char* name, uint32_t offset)
{
    // Only rising bits are passed on: going from 0x1 to 0x3 reports 0x2, so a line held high does
    // not reset its peripheral again, and clearing bits passes 0.
    define(name, offset, 0).on_write = [this, offset](uint32_t before, uint32_t now, uint32_t) {
        board_.reset_lines_raised(offset, now & ~before);
    };
}

// The divider is a power of two: an HSIDIV of 2 gives 64 MHz >> 2 = 16 MHz. A stopped HSI gives 0.
uint64_t Rcc::hsi_hz() const { return is_ready(OSC_HSI) ? HSI_HZ >> field(peek(RCC_CR), CR_HSIDIV_SHIFT, 0x3) : 0; }

uint64_t Rcc::per_ck_hz() const
{
    switch (field(peek(RCC_CDCCIPR), CKPERSEL_SHIFT, 0x3)) {
    case 0:
        return hsi_hz();
    case 1:
        return is_ready(OSC_CSI) ? CSI_HZ : 0;
    default:
        return 0;  // no HSE on the board
    }
}

// Computes every frequency from the registers and state_ without changing either. A source that is
// stopped, not ready or not modelled counts as 0 Hz, and that 0 carries through to everything fed
// by it.
ClockFrequencies Rcc::derive() const
{
    const uint64_t csi = is_ready(OSC_CSI) ? CSI_HZ : 0;
    const uint64_t hsi48 = is_ready(OSC_HSI48) ? HSI48_HZ : 0;
    const uint64_t lsi = is_ready(OSC_LSI) ? LSI_HZ : 0;
    const uint32_t cksel = peek(RCC_PLLCKSELR);
    const uint32_t cfg = peek(RCC_PLLCFGR);
    const uint32_t source = cksel & PLLSRC_MASK;
    // HSE and the unused fourth code both end up as 0 Hz.
    const uint64_t source_hz = source == PLLSRC_HSI ? hsi_hz() : source == PLLSRC_CSI ? csi : 0;

    std::array<PllOutputs, PLL_COUNT> plls{};
    for (unsigned n = 0; n < PLL_COUNT; ++n) {
        const uint32_t divm = field(cksel, DIVM_SHIFT + DIVM_STEP * n, DIVM_MASK);
        // Skipped PLLs keep the zero outputs they were initialised with. The DIVM test also keeps
        // the division below from dividing by zero. A locked PLL whose source has been stopped
        // stays ready but gives 0 Hz.
        if (!is_ready(OSC_PLL1 + n) || divm == 0 || source_hz == 0) {
            continue;
        }
        const uint32_t divr = peek(RCC_PLL1DIVR + 8 * n);
        const bool fractional = ((cfg >> (PLLCFGR_STEP * n)) & 1U) != 0;
        // The latched value is used, not PLLxFRACR, so a new fraction has no effect until the
        // modulator takes it.
        const uint64_t fracn = fractional ? state_.fracn_latched[n] : 0;
        // VCO = source / DIVM x (DIVN + FRACN / 8192), kept as an exact fraction.
        const unsigned __int128 vco_num =
            static_cast<unsigned __int128>(source_hz) * ((field(divr, 0, 0x1FF) + 1ULL) * FRACN_ONE + fracn);
        const uint64_t vco_den = static_cast<uint64_t>(divm) * FRACN_ONE;
        auto output = [&](unsigned index, unsigned shift) -> uint64_t {
            if (((cfg >> (DIVEN_SHIFT + DIVEN_STEP * n + index)) & 1U) == 0) {
                return 0;
            }
            // The only division comes last, so rounding happens once. With a 64 MHz source, DIVM
            // 4, a DIVN field of 34, no fraction and a P field of 1: 64 MHz x 35 x 8192 / (4 x
            // 8192 x 2) = 280 MHz.
            return static_cast<uint64_t>(vco_num / (vco_den * (field(divr, shift, 0x7F) + 1ULL)));
        };
        plls[n] = PllOutputs{output(0, 9), output(1, 16), output(2, 24)};
    }

    ClockFrequencies c;
    // Uses the source the switch has reached, not the one requested in SW. Running from HSE gives
    // 0.
    const uint64_t sys_ck = state_.sws == 0 ? hsi_hz() : state_.sws == 1 ? csi : state_.sws == SW_PLL1 ? plls[0].p : 0;
    const uint32_t cdcfgr1 = peek(RCC_CDCFGR1);
    const uint32_t cdcfgr2 = peek(RCC_CDCFGR2);
    // The dividers are chained: with PLL1 P at 280 MHz, CDCPRE 0, HPRE 8 and CDPPRE1 4, sysclk is
    // 280 MHz, hclk 140 MHz and pclk1 70 MHz.
    c.sysclk_hz = sys_ck / ahb_divider(field(cdcfgr1, CDCPRE_SHIFT, 0xF));
    c.hclk_hz = c.sysclk_hz / ahb_divider(field(cdcfgr1, HPRE_SHIFT, 0xF));
    c.pclk1_hz = c.hclk_hz / apb_divider(field(cdcfgr2, CDPPRE1_SHIFT, 0x7));
    c.pclk2_hz = c.hclk_hz / apb_divider(field(cdcfgr2, CDPPRE2_SHIFT, 0x7));
    c.pclk3_hz = c.hclk_hz / apb_divider(field(cdcfgr1, CDPPRE_SHIFT, 0x7));
    c.pclk4_hz = c.hclk_hz / apb_divider(field(peek(RCC_SRDCFGR), SRDPPRE_SHIFT, 0x7));
    c.pll1_p_hz = plls[0].p, c.pll1_q_hz = plls[0].q, c.pll1_r_hz = plls[0].r;
    c.pll2_p_hz = plls[1].p, c.pll2_q_hz = plls[1].q, c.pll2_r_hz = plls[1].r;
    c.pll3_p_hz = plls[2].p, c.pll3_q_hz = plls[2].q, c.pll3_r_hz = plls[2].r;

    // Each table is indexed by its selection code and has as many entries as the field mask
    // allows, so no code can run past the end. Codes without a modelled source give 0.
    const std::array<uint64_t, 8> spi_sources{plls[0].q, plls[1].p, plls[2].p, 0, per_ck_hz(), 0, 0, 0};
    c.spi2_kernel_hz = spi_sources[field(peek(RCC_CDCCIP1R), SPI123SEL_SHIFT, 0x7)];
    const std::array<uint64_t, 4> rng_sources{hsi48, plls[0].q, 0, lsi};
    c.rng_kernel_hz = rng_sources[field(peek(RCC_CDCCIP2R), RNGSEL_SHIFT, 0x3)];
    const std::array<uint64_t, 4> adc_sources{plls[1].p, plls[2].r, per_ck_hz(), 0};
    c.adc_kernel_hz = adc_sources[field(peek(RCC_SRDCCIPR), ADCSEL_SHIFT, 0x3)];
    c.ltdc_pixel_hz = plls[2].r;
    return c;
}

void Rcc::clocks_may_have_changed()
{
    // Deriving everything again is simpler than tracking which write affects which clock, and the
    // comparison keeps writes without effect from waking the listeners.
    const ClockFrequencies now = derive();
    // This compares raw bytes, so padding in ClockFrequencies could make equal clocks look
    // different.
    if (std::memcmp(&now, &board_.clocks(), sizeof now) != 0) {
        // The new values must be in place before the listeners are told, since they read them from
        // the board.
        board_.clocks() = now;
        board_.clocks_changed();
    }
}

// Oscillator enables: a rising one starts the oscillator, a falling one stops it at once. The
// enable of the clock the system runs on cannot be cleared.
void Rcc::enables_written(uint32_t offset, uint32_t before, uint32_t now)
{
    if (offset == RCC_CR) {
        // From here on, now holds the enables that were actually accepted, so a refused bit shows
        // no change in the loop and its oscillator is not stopped.
        now = keep_enables_in_use(before, now);
    }
    for (unsigned i = 0; i < OSCILLATORS.size(); ++i) {
        const Oscillator& osc = OSCILLATORS[i];
        if (osc.offset != offset || ((before ^ now) & osc.on) == 0) {
            continue;
        }
        // Cancelling first keeps the end of an earlier start-up from marking a stopped oscillator
        // ready. Turning an enable off and on again therefore waits the full start-up time anew.
        board_.clock().cancel(state_.startups[i]);
        state_.startups[i] = 0;
        state_.ready &= ~(1U << i);
        if ((now & osc.on) != 0) {
            start(i);
        }
    }
    switch_system_clock();
    // Needed even when no enable changed, because HSIDIV lies in CR too and changes the HSI
    // frequency.
    clocks_may_have_changed();
}

uint32_t Rcc::enables_in_use() const
{
    if (state_.sws != SW_PLL1) {
        return OSCILLATORS[SW_OSCILLATOR[state_.sws]].on;
    }
    // When PLL1 drives the system, its reference oscillator is in use as well. A source code of 3
    // selects no oscillator and adds no bit.
    const uint32_t source = peek(RCC_PLLCKSELR) & PLLSRC_MASK;
    return OSCILLATORS[OSC_PLL1].on |
           (source < PLLSRC_OSCILLATOR.size() ? OSCILLATORS[PLLSRC_OSCILLATOR[source]].on : 0U);
}

uint32_t Rcc::keep_enables_in_use(uint32_t before, uint32_t now)
{
    // Bits that were set, are now being cleared and are in use. Running from HSI, a write taking
    // CR from 0x1 to 0x0 gives refused = 0x1, and CR goes back to 0x1. Other changes in the same
    // write still apply.
    const uint32_t refused = before & ~now & enables_in_use();
    if (refused == 0) {
        return now;
    }
    now |= refused;
    poke(RCC_CR, now);
    for (unsigned i = 0; i < OSC_LSI; ++i) {
        const Oscillator& osc = OSCILLATORS[i];
        if ((refused & osc.on) == 0) {
            continue;
        }
        const std::string name = osc.name;
        const std::string why = state_.sws == SW_PLL1 && i != OSC_PLL1
                                    ? name + " feeds PLL1, which drives the system clock"
                                    : name + " drives the system clock";
        // The key contains the oscillator's name, so each oscillator is reported separately.
        board_.report_once("RCC CR " + name + "ON kept",
                           "RCC CR: " + name + "ON cannot be cleared while " + why + "; it stays set");
    }
    return now;
}

bool Rcc::pll_on(unsigned pll) const
{
    // The enable bit alone is enough, so the settings are already locked while the PLL is locking
    // or waiting for its input.
    return (peek(RCC_CR) & OSCILLATORS[OSC_PLL1 + pll].on) != 0 || is_ready(OSC_PLL1 + pll);
}

bool Rcc::pll_input_ready(unsigned pll) const
{
    const uint32_t cksel = peek(RCC_PLLCKSELR);
    const uint32_t source = cksel & PLLSRC_MASK;
    // The size test must come first: source code 3 would index past the table. A DIVM of 0 leaves
    // the PLL without an input.
    return source < PLLSRC_OSCILLATOR.size() && is_ready(PLLSRC_OSCILLATOR[source]) &&
           field(cksel, DIVM_SHIFT + DIVM_STEP * pll, DIVM_MASK) != 0;
}

// An oscillator is ready its start-up time after its enable. A PLL takes its fractional part and
// locks from its input; without one it waits for it.
void Rcc::start(unsigned oscillator)
{
    Picoseconds startup = OSCILLATORS[oscillator].startup;
    if (oscillator >= OSC_PLL1 && oscillator <= OSC_PLL3) {
        const unsigned n = oscillator - OSC_PLL1;
        // Latched before the input check; if the PLL has to wait, the later start() call latches
        // again and picks up the value of that moment.
        state_.fracn_latched[n] = field(peek(RCC_PLL1FRACR + 8 * n), FRACN_SHIFT, FRACN_MASK);
        const bool fractional = ((peek(RCC_PLLCFGR) >> (PLLCFGR_STEP * n)) & 1U) != 0;
        startup = fractional ? PLL_LOCK_FRACTIONAL : PLL_LOCK_INTEGER;
        if (!pll_input_ready(n)) {
            // Nothing is scheduled, but the enable bit stays set in CR; that is how
            // start_waiting_plls() finds this PLL later.
            return;
        }
    }
    state_.startups[oscillator] =
        board_.clock().schedule_at(board_.now() + startup, [this, oscillator] { ready(oscillator); });
}

// Runs as the start-up event. The ready bit is set first because both the waiting PLLs and the
// clock switch test it, and the clocks are derived last so that they include a switch made here.
void Rcc::ready(unsigned oscillator)
{
    state_.startups[oscillator] = 0;
    state_.ready |= 1U << oscillator;
    start_waiting_plls();
    switch_system_clock();
    clocks_may_have_changed();
}

void Rcc::start_waiting_plls()
{
    for (unsigned n = 0; n < PLL_COUNT; ++n) {
        const unsigned osc = OSC_PLL1 + n;
        // The startups test keeps a PLL that is already locking from being scheduled twice.
        // Calling this from ready() alone is enough: the source and DIVM of an enabled PLL are
        // locked, so its input can only become ready when an oscillator does.
        if ((peek(RCC_CR) & OSCILLATORS[osc].on) != 0 && !is_ready(osc) && state_.startups[osc] == 0 &&
            pll_input_ready(n)) {
            start(osc);
        }
    }
}

// The switch takes effect once the selected source is ready; until then SWS shows the old one.
void Rcc::switch_system_clock()
{
    const uint32_t sw = peek(RCC_CFGR) & CFGR_SW_MASK;
    // Codes above 3 have no source and leave the current one running.
    if (sw < SW_OSCILLATOR.size() && is_ready(SW_OSCILLATOR[sw])) {
        state_.sws = sw;
    }
}

// The bits of the register at this offset that belong to the given PLL and may not change while it
// is on. FRACEN is left out, so the fraction can be updated on a running PLL.
uint32_t Rcc::pll_locked_bits(uint32_t offset, unsigned pll) const
{
    switch (offset) {
    case RCC_PLLCKSELR:
        // PLLSRC is included for each PLL, so a single running PLL is enough to lock the shared
        // source.
        return PLLSRC_MASK | (DIVM_MASK << (DIVM_SHIFT + DIVM_STEP * pll));
    case RCC_PLLCFGR:
        return (RGE_MASK << (RGE_SHIFT + PLLCFGR_STEP * pll)) | (1U << (VCOSEL_SHIFT + PLLCFGR_STEP * pll)) |
               (DIVEN_MASK << (DIVEN_SHIFT + DIVEN_STEP * pll));
    default:
        // The DIVR registers are 8 bytes apart, one per PLL, so a write to one is locked only by
        // its own PLL.
        return offset == RCC_PLL1DIVR + 8 * pll ? PLLDIVR_WRITABLE : 0U;
    }
}

// A running PLL keeps its settings: the write leaves them as they were, told once per register
// and PLL.
void Rcc::pll_register_written(uint32_t offset, uint32_t before, uint32_t now)
{
    uint32_t kept = 0;
    for (unsigned n = 0; n < PLL_COUNT; ++n) {
        const uint32_t refused = (before ^ now) & pll_locked_bits(offset, n);
        if (refused == 0 || !pll_on(n)) {
            continue;
        }
        kept |= refused;
        char line[128];
        std::snprintf(line, sizeof line, "RCC %s written while PLL%u is on: ignored (0x%08X written, 0x%08X kept)",
                      reg(offset).name.c_str(), n + 1, now, (now & ~refused) | (before & refused));
        board_.report_once("RCC " + reg(offset).name + " PLL" + std::to_string(n + 1) + " locked", line);
    }
    if (kept != 0) {
        // Only the locked bits go back. With PLL1 on and PLL2 off, changing PLLCKSELR from
        // 0x02020200 to 0x02004040 gives kept = 0x240 and stores 0x02004200: DIVM2 takes its new
        // value and DIVM1 stays at 32.
        now = (now & ~kept) | (before & kept);
        poke(offset, now);
    }
    if (offset == RCC_PLLCFGR) {
        for (unsigned n = 0; n < PLL_COUNT; ++n) {
            const uint32_t fracen = 1U << (PLLCFGR_STEP * n);
            // Only a rising FRACEN takes a new fraction, so on a running PLL software clears the
            // bit, writes PLLxFRACR and sets it again.
            if ((before & fracen) == 0 && (now & fracen) != 0) {
                state_.fracn_latched[n] = field(peek(RCC_PLL1FRACR + 8 * n), FRACN_SHIFT, FRACN_MASK);
            }
        }
    }
    clocks_may_have_changed();
}

// The board tells every listener once all models are back at reset.
void Rcc::on_reset()
{
    for (const VirtualClock::EventId id : state_.startups) {
        // The pending events must be cancelled while their ids are still known; left alone, they
        // would mark oscillators ready after the reset.
        board_.clock().cancel(id);
    }
    state_ = {};
    // Derived after state_ is cleared, so the system clock comes from HSI again. The clocks are
    // stored directly, without clocks_changed().
    board_.clocks() = derive();
}

}  // namespace vboard
