// What each voltage scale of the STM32H7A3/B3 allows: the highest CPU and AXI/AHB clocks, the
// highest APB1-APB4 clock (half the AHB figure at every scale), and the
// flash wait states that each AXI clock needs at that scale (the device's documented operating
// conditions and its table of flash wait states).
#pragma once

#include <array>
#include <cstdint>

namespace vboard {

constexpr uint64_t MHZ = 1'000'000;

// The PWR SRDCR VOS field: 0 is the lowest scale (VOS3), 3 the highest (VOS0).
constexpr unsigned VOLTAGE_SCALE_COUNT = 4;
constexpr unsigned FLASH_WAIT_STATE_STEPS = 7;  // LATENCY 0 to 6; 7 wait states suit every clock
constexpr unsigned APB_DOMAINS = 4;

struct VoltageScale {
    const char* name;
    uint64_t max_hz;      // CPU clock and AXI/AHB clock
    uint64_t apb_max_hz;  // each of APB1 to APB4
    // The highest AXI clock that LATENCY = index allows; 0 where the scale cannot run that fast.
    std::array<uint64_t, FLASH_WAIT_STATE_STEPS> wait_state_max_hz;
};

constexpr std::array<VoltageScale, VOLTAGE_SCALE_COUNT> VOLTAGE_SCALES{{
    {"VOS3", 88 * MHZ, 44 * MHZ, {22 * MHZ, 44 * MHZ, 66 * MHZ, 88 * MHZ, 0, 0, 0}},
    {"VOS2", 160 * MHZ, 80 * MHZ, {34 * MHZ, 68 * MHZ, 102 * MHZ, 136 * MHZ, 160 * MHZ, 0, 0}},
    {"VOS1", 225 * MHZ, 112'500'000, {38 * MHZ, 76 * MHZ, 114 * MHZ, 152 * MHZ, 190 * MHZ, 225 * MHZ, 0}},
    {"VOS0", 280 * MHZ, 140 * MHZ, {42 * MHZ, 84 * MHZ, 126 * MHZ, 168 * MHZ, 210 * MHZ, 252 * MHZ, 280 * MHZ}},
}};

// The fewest wait states for `axi_hz` at `scale`; only meaningful up to the scale's maximum.
constexpr uint32_t flash_wait_states_needed(const VoltageScale& scale, uint64_t axi_hz)
{
    for (uint32_t ws = 0; ws < FLASH_WAIT_STATE_STEPS; ++ws) {
        if (axi_hz <= scale.wait_state_max_hz[ws]) {
            return ws;
        }
    }
    return FLASH_WAIT_STATE_STEPS;
}

}  // namespace vboard
