#include "vboard/peripherals/pwr.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/clock_limits.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace vboard {

namespace {

constexpr uint32_t CR1_RESET = 0xF000C000;
constexpr uint32_t CR3_RESET = 0x00000006;  // LDOEN and SMPSEN
// Includes the supply bits although they lock: the register takes the write first, and
// supply_written then puts the old bits back.
constexpr uint32_t CR3_WRITABLE = 0x0300033F;
// SMPSLEVEL, SMPSEXTHP, SMPSEN, LDOEN, BYPASS: written once after power-on, then locked.
constexpr uint32_t CR3_SUPPLY = 0x0000003F;
constexpr unsigned VOS_SHIFT = 14;
constexpr uint32_t VOS_MASK = 0x3;
constexpr uint32_t SRDCR_VOS = VOS_MASK << VOS_SHIFT;
constexpr unsigned ACTVOS_SHIFT = 14;

// Each is told when it starts to hold, and again only after it has stopped holding.
constexpr const char* CLOCKS_OVER_SCALE = "PWR clocks over the scale";
// Told once until reset.
constexpr const char* BUS_CLOCKS_OVER_SCALE = "PWR bus clocks over the scale";
constexpr const char* SUPPLY_WRITTEN_AGAIN = "PWR CR3 supply written again";

double in_mhz(uint64_t hz) { return static_cast<double>(hz) / static_cast<double>(MHZ); }

}  // namespace

Pwr::Pwr(Board& board, Placement at) : Peripheral("PWR", at), board_(board)
{
    define("CR1", PWR_CR1, CR1_RESET);
    define_read_only("CSR1", PWR_CSR1, 0).on_read = [this](uint32_t) {
        return (vos_ready() ? PWR_CSR1_ACTVOSRDY : 0U) | (state_.active_vos << ACTVOS_SHIFT);
    };
    define("CR3", PWR_CR3, CR3_RESET, CR3_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        supply_written(before, now);
    };
    supply_ = CR3_RESET & CR3_SUPPLY;
    Register& srdcr = define("SRDCR", PWR_SRDCR, PWR_VOS_AT_RESET << VOS_SHIFT, SRDCR_VOS);
    srdcr.on_read = [this](uint32_t stored) { return stored | (vos_ready() ? PWR_SRDCR_VOSRDY : 0U); };
    srdcr.on_write = [this](uint32_t before, uint32_t now, uint32_t) { scale_written(before, now); };
    board_.on_clocks_changed([this] { check_clock_limits(); });
}

void Pwr::on_reset()
{
    // Cancel while the id is still known: after state_ is cleared, a leftover event could run
    // scale_reached following the reset. supply_ and supply_locked_ sit outside State and so
    // outlast the clearing.
    board_.clock().cancel(state_.transition);
    state_ = {};
    poke(PWR_CR3, (peek(PWR_CR3) & ~CR3_SUPPLY) | supply_);
}

// The first write after power-on fixes the supply; the chip ignores any later change of it.
void Pwr::supply_written(uint32_t before, uint32_t now)
{
    if (!supply_locked_) {
        supply_locked_ = true;
        supply_ = now & CR3_SUPPLY;
        return;
    }
    // A later write that repeats the supply bits is accepted without a report, so the other CR3
    // fields stay usable.
    if (((before ^ now) & CR3_SUPPLY) == 0) {
        return;
    }
    // Restores the supply bits and lets the rest of the write stand: with supply_ at 0x06, writing
    // 0x0304 leaves 0x0306.
    poke(PWR_CR3, (now & ~CR3_SUPPLY) | supply_);
    {
        char line[128];
        std::snprintf(
            line, sizeof line,
            "PWR CR3 supply configuration written again after power-on: ignored (0x%02X kept, 0x%02X written)", supply_,
            now & CR3_SUPPLY);
        board_.report_once(SUPPLY_WRITTEN_AGAIN, line);
    }
}

// VOSRDY drops while the regulator moves to the new scale. A lower scale binds at once: the clocks
// must already suit it.
void Pwr::scale_written(uint32_t before, uint32_t now)
{
    if (((before ^ now) & SRDCR_VOS) == 0) {
        return;
    }
    // A further change during settling replaces the pending event, so the full settling time
    // counts from the latest write.
    board_.clock().cancel(state_.transition);
    state_.transition = board_.clock().schedule_at(board_.now() + VOLTAGE_SCALE_SETTLING, [this] { scale_reached(); });
    check_clock_limits();
}

void Pwr::scale_reached()
{
    state_.transition = 0;
    state_.active_vos = vos();
    check_clock_limits();
}

const VoltageScale& Pwr::scale_in_effect() const { return VOLTAGE_SCALES[std::min(vos(), state_.active_vos)]; }

bool Pwr::clocks_over_scale() const
{
    const VoltageScale& scale = scale_in_effect();
    const ClockFrequencies& c = board_.clocks();
    return c.sysclk_hz > scale.max_hz || c.hclk_hz > scale.max_hz;
}

void Pwr::check_clock_limits()
{
    const VoltageScale& scale = scale_in_effect();
    const ClockFrequencies& c = board_.clocks();
    if (!clocks_over_scale()) {
        board_.rearm(CLOCKS_OVER_SCALE);
    } else {
        char line[160];
        std::snprintf(line, sizeof line,
                      "clocks above what voltage scale %s allows (%g MHz): CPU %g MHz, AXI/AHB %g MHz", scale.name,
                      in_mhz(scale.max_hz), in_mhz(c.sysclk_hz), in_mhz(c.hclk_hz));
        board_.report_once(CLOCKS_OVER_SCALE, line);
    }
    check_bus_clock_limits(scale);
    // The flash's wait states answer to the scale too.
    if (FlashInterface* flash = board_.find<FlashInterface>()) {
        flash->check_wait_states();
    }
}

// The chip runs every bus from the 64 MHz HSI out of reset, whatever the scale: a bus clock no
// faster than that is never the firmware's doing.
void Pwr::check_bus_clock_limits(const VoltageScale& scale)
{
    const ClockFrequencies& c = board_.clocks();
    // If a scale allowed 50 MHz, a bus at 64 MHz would pass here and one at 80 MHz would be
    // reported.
    const uint64_t limit = std::max(scale.apb_max_hz, HSI_HZ);
    const std::array<uint64_t, APB_DOMAINS> apb{c.pclk1_hz, c.pclk2_hz, c.pclk3_hz, c.pclk4_hz};
    std::string over;
    for (unsigned i = 0; i < APB_DOMAINS; ++i) {
        if (apb[i] > limit) {
            char one[32];
            std::snprintf(one, sizeof one, "%sAPB%u %g MHz", over.empty() ? "" : ", ", i + 1, in_mhz(apb[i]));
            over += one;
        }
    }
    if (over.empty()) {
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "bus clocks above what voltage scale %s allows (%g MHz): ", scale.name,
                  in_mhz(scale.apb_max_hz));
    board_.report_once(BUS_CLOCKS_OVER_SCALE, line + over);
}

}  // namespace vboard
