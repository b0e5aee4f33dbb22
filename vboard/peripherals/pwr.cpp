#include "vboard/peripherals/pwr.hpp"

#include <algorithm>
#include <cstdio>

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/clock_limits.hpp"
#include "vboard/peripherals/flash_interface.hpp"

namespace vboard {

namespace {

constexpr uint32_t CR1_RESET = 0xF000C000;
constexpr uint32_t CR3_RESET = 0x00000006;  // LDOEN and SMPSEN
constexpr uint32_t CR3_WRITABLE = 0x0300033F;
constexpr unsigned VOS_SHIFT = 14;
constexpr uint32_t VOS_MASK = 0x3;
constexpr uint32_t SRDCR_VOS = VOS_MASK << VOS_SHIFT;
constexpr uint32_t VOS_AT_RESET = 0;  // VOS3
constexpr unsigned ACTVOS_SHIFT = 14;

// Each is told when it starts to hold, and again only after it has stopped holding.
constexpr const char* CLOCKS_OVER_SCALE = "PWR clocks over the scale";
constexpr const char* FLASH_SHORT_OF_WAIT_STATES = "PWR flash short of wait states";

double in_mhz(uint64_t hz) { return static_cast<double>(hz) / static_cast<double>(MHZ); }

}  // namespace

Pwr::Pwr(Board& board) : Peripheral("PWR", PWR_BASE, 0x400), board_(board)
{
    define("CR1", PWR_CR1, CR1_RESET);
    define_read_only("CSR1", PWR_CSR1, 0).on_read = [this](uint32_t) {
        return (vos_ready() ? PWR_CSR1_ACTVOSRDY : 0U) | (active_vos_ << ACTVOS_SHIFT);
    };
    define("CR3", PWR_CR3, CR3_RESET, CR3_WRITABLE);
    Register& srdcr = define("SRDCR", PWR_SRDCR, VOS_AT_RESET << VOS_SHIFT, SRDCR_VOS);
    srdcr.on_read = [this](uint32_t stored) { return stored | (vos_ready() ? PWR_SRDCR_VOSRDY : 0U); };
    srdcr.on_write = [this](uint32_t before, uint32_t now, uint32_t) { scale_written(before, now); };
    board_.on_clocks_changed([this] { check_clock_limits(); });
}

void Pwr::on_reset()
{
    board_.clock().cancel(transition_);
    transition_ = 0;
    active_vos_ = VOS_AT_RESET;
}

// VOSRDY drops while the regulator moves to the new scale. A lower scale binds at once: the clocks
// must already suit it.
void Pwr::scale_written(uint32_t before, uint32_t now)
{
    if (((before ^ now) & SRDCR_VOS) == 0) {
        return;
    }
    board_.clock().cancel(transition_);
    transition_ = board_.clock().schedule_at(board_.now() + VOLTAGE_SCALE_SETTLING, [this] { scale_reached(); });
    check_clock_limits();
}

void Pwr::scale_reached()
{
    transition_ = 0;
    active_vos_ = vos();
    check_clock_limits();
}

void Pwr::check_clock_limits()
{
    const VoltageScale& scale = VOLTAGE_SCALES[std::min(vos(), active_vos_)];
    const ClockFrequencies& c = board_.clocks();
    char line[160];

    const bool over = c.sysclk_hz > scale.max_hz || c.hclk_hz > scale.max_hz;
    if (!over) {
        board_.rearm(CLOCKS_OVER_SCALE);
    } else {
        std::snprintf(line, sizeof line, "clocks above what voltage scale %s allows (%g MHz): CPU %g MHz, AXI/AHB %g MHz",
                      scale.name, in_mhz(scale.max_hz), in_mhz(c.sysclk_hz), in_mhz(c.hclk_hz));
        board_.report_once(CLOCKS_OVER_SCALE, line);
    }

    const FlashInterface* flash = board_.find<FlashInterface>();
    if (flash == nullptr) {
        return;
    }
    const uint32_t latency = flash->latency_in_effect();
    const uint32_t needed = flash_wait_states_needed(scale, c.hclk_hz);
    const bool short_of_wait_states = !over && latency < needed;
    if (!short_of_wait_states) {
        board_.rearm(FLASH_SHORT_OF_WAIT_STATES);
    } else {
        std::snprintf(line, sizeof line,
                      "flash LATENCY %u too few for the %g MHz AXI clock at %s (needs %u)", latency,
                      in_mhz(c.hclk_hz), scale.name, needed);
        board_.report_once(FLASH_SHORT_OF_WAIT_STATES, line);
    }
}

}  // namespace vboard
