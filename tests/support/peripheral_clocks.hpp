// Clock enables of the blocks the RCC gates, switched on as board initialisation leaves them, for
// tests that drive a block directly without its own clock set-up. Untraced, so traces start after.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace support {

struct ClockBits {
    uint32_t enr_offset;  // within the RCC
    uint32_t bits;
};

constexpr ClockBits ADC12_CLOCK{vboard::RCC_AHB1ENR, 1U << 5};
constexpr ClockBits RNG_CLOCK{vboard::RCC_AHB2ENR, 1U << 6};
constexpr ClockBits GPIO_CLOCKS{vboard::RCC_AHB4ENR, 0x1FU};  // GPIOA-E
constexpr ClockBits LTDC_CLOCK{vboard::RCC_APB3ENR, 1U << 3};
constexpr ClockBits SPI2_CLOCK{vboard::RCC_APB1LENR, 1U << 14};
constexpr ClockBits DAC1_CLOCK{vboard::RCC_APB1LENR, 1U << 29};
constexpr ClockBits SYSCFG_CLOCK{vboard::RCC_APB4ENR, 1U << 1};
constexpr ClockBits DAC2_CLOCK{vboard::RCC_APB4ENR, 1U << 13};

inline void enable_clocks(vboard::Board& board, std::initializer_list<ClockBits> clocks)
{
    const bool tracing = board.trace().enabled();
    board.trace().set_enabled(false);
    for (const ClockBits& clock : clocks) {
        const uint32_t address = vboard::RCC_BASE + clock.enr_offset;
        board.write(address, 4, board.read(address, 4) | clock.bits);
    }
    board.trace().set_enabled(tracing);
}

inline void enable_peripheral_clocks(vboard::Board& board)
{
    enable_clocks(board,
                  {ADC12_CLOCK, RNG_CLOCK, GPIO_CLOCKS, LTDC_CLOCK, SPI2_CLOCK, DAC1_CLOCK, SYSCFG_CLOCK, DAC2_CLOCK});
}

}  // namespace support
