#include "vboard/peripherals/flash_interface.hpp"

#include <algorithm>

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/pwr.hpp"

namespace vboard {

namespace {

// LATENCY = 3 wait states, WRHIGHFREQ = 1. WRHIGHFREQ paces programming only, which nothing here
// does, so it is kept but not checked.
constexpr uint32_t ACR_RESET = 0x00000013;
constexpr uint32_t ACR_WRITABLE = 0x0000003F;  // LATENCY, WRHIGHFREQ
constexpr uint32_t ACR_LATENCY = 0xF;

}  // namespace

FlashInterface::FlashInterface(Board& board, Placement at) : Peripheral("FLASH", at), board_(board)
{
    define("ACR", FLASH_ACR, ACR_RESET, ACR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        latency_written(before, now);
    };
}

uint32_t FlashInterface::latency_in_effect() const
{
    return state_.written ? std::min(latency(), *state_.written) : latency();
}

void FlashInterface::on_reset()
{
    board_.clock().cancel(state_.switch_event);
    state_ = {};
}

// The register keeps showing the applied latency until the new one takes over.
void FlashInterface::latency_written(uint32_t before, uint32_t now)
{
    const uint32_t wanted = now & ACR_LATENCY;
    poke(FLASH_ACR, (now & ~ACR_LATENCY) | (before & ACR_LATENCY));
    if (wanted == latency() && !state_.written) {
        return;
    }
    state_.written = wanted;
    board_.clock().cancel(state_.switch_event);
    const Picoseconds delay = cycles_to_ps(FLASH_LATENCY_SWITCH_CYCLES, board_.clocks().hclk_hz);
    state_.switch_event = board_.clock().schedule_at(board_.now() + delay, [this] { latency_applied(); });
    check_clock_limits();
}

void FlashInterface::latency_applied()
{
    state_.switch_event = 0;
    poke(FLASH_ACR, (peek(FLASH_ACR) & ~ACR_LATENCY) | *state_.written);
    state_.written.reset();
    check_clock_limits();
}

void FlashInterface::check_clock_limits()
{
    if (Pwr* pwr = board_.find<Pwr>()) {
        pwr->check_clock_limits();
    }
}

}  // namespace vboard
