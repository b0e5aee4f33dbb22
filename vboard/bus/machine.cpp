/*
 * Holds the table from which the board builds its bus: one row per block, with its base, the
 * function that makes its model, and its clock enable and reset line if it has them. The small
 * maker functions give models with different constructors the one signature the table's function
 * pointer needs. The helpers for each bus pair a register offset with a bit, so a row only names
 * the bus and the bit. Nothing is built here; models come into being when the board calls a row's
 * maker.
 */
#include "vboard/bus/machine.hpp"

#include <array>

#include "vboard/cortex_m7/cache.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/cortex_m7/nvic.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/cortex_m7/systick.hpp"
#include "vboard/peripherals/adc.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/fmc.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/peripherals/rng.hpp"
#include "vboard/peripherals/spi.hpp"
#include "vboard/peripherals/syscfg.hpp"

namespace vboard {

namespace {

using Made = std::unique_ptr<Peripheral>;

// The models whose block sits at one address of their own, built with or without the board.
template <typename Model>
Made with_board(Board& board, uint32_t /*base*/)
{
    // The base goes unused because the model sets its own; Board::build compares that with the
    // row's base and throws if they differ.
    return std::make_unique<Model>(board);
}
template <typename Model>
Made on_its_own(Board& /*board*/, uint32_t /*base*/)
{
    // The unused parameters stay so that the function fits MachinePart's pointer.
    return std::make_unique<Model>();
}
// The letter is a template parameter because a plain function pointer can't carry it; each port's
// row names its own instance.
template <char LETTER>
Made gpio_port(Board& /*board*/, uint32_t base)
{
    return std::make_unique<GpioPort>(LETTER, base);
}
Made adc1(Board& /*board*/, uint32_t base) { return std::make_unique<Adc>("ADC1", base); }
Made adc2(Board& /*board*/, uint32_t base) { return std::make_unique<Adc>("ADC2", base); }
constexpr unsigned DAC1_CHANNELS = 2;
constexpr unsigned DAC2_CHANNELS = 1;
// The two converters are one model with different channel counts, and sit on different buses: DAC1
// on APB1L, DAC2 on APB4.
Made dac1(Board& /*board*/, uint32_t base) { return std::make_unique<Dac>("DAC1", base, DAC1_CHANNELS); }
Made dac2(Board& /*board*/, uint32_t base) { return std::make_unique<Dac>("DAC2", base, DAC2_CHANNELS); }

// nullopt converts to either optional; the two names tell a row's last columns apart.
constexpr std::nullopt_t ALWAYS_CLOCKED = std::nullopt;
constexpr std::nullopt_t NO_RESET_LINE = std::nullopt;

// The enable and reset bits of a block share their number in the same bus's ENR and RSTR.
constexpr ClockEnable ahb1_clock(unsigned bit) { return {"AHB1ENR", RCC_AHB1ENR, bit}; }
// The name is for the report of an unclocked access; the offset and bit do the work. For the RNG,
// bit 6 of AHB2ENR becomes the mask 0x40 in gate_clock.
constexpr ClockEnable ahb2_clock(unsigned bit) { return {"AHB2ENR", RCC_AHB2ENR, bit}; }
constexpr ClockEnable ahb3_clock(unsigned bit) { return {"AHB3ENR", RCC_AHB3ENR, bit}; }
constexpr ClockEnable ahb4_clock(unsigned bit) { return {"AHB4ENR", RCC_AHB4ENR, bit}; }
constexpr ClockEnable apb1l_clock(unsigned bit) { return {"APB1LENR", RCC_APB1LENR, bit}; }
constexpr ClockEnable apb3_clock(unsigned bit) { return {"APB3ENR", RCC_APB3ENR, bit}; }
constexpr ClockEnable apb4_clock(unsigned bit) { return {"APB4ENR", RCC_APB4ENR, bit}; }
// The offset must be that of the reset register itself, since reset_lines_raised matches a line by
// both offset and bit.
constexpr ResetLine ahb1_reset(unsigned bit) { return {RCC_AHB1RSTR, bit}; }
constexpr ResetLine ahb2_reset(unsigned bit) { return {RCC_AHB2RSTR, bit}; }
constexpr ResetLine ahb3_reset(unsigned bit) { return {RCC_AHB3RSTR, bit}; }
constexpr ResetLine ahb4_reset(unsigned bit) { return {RCC_AHB4RSTR, bit}; }
constexpr ResetLine apb1l_reset(unsigned bit) { return {RCC_APB1LRSTR, bit}; }
constexpr ResetLine apb3_reset(unsigned bit) { return {RCC_APB3RSTR, bit}; }
constexpr ResetLine apb4_reset(unsigned bit) { return {RCC_APB4RSTR, bit}; }

constexpr unsigned GPIOA_BIT = 0, GPIOB_BIT = 1, GPIOC_BIT = 2, GPIOD_BIT = 3, GPIOE_BIT = 4;
constexpr unsigned RNG_BIT = 6;
constexpr unsigned FMC_BIT = 12;
constexpr unsigned SYSCFG_BIT = 1;
// Three rows share this bit, so one enable clocks them all and one raised reset bit resets them
// all.
constexpr unsigned ADC12_BIT = 5;  // ADC1, ADC2 and their common block
constexpr unsigned LTDC_BIT = 3;
constexpr unsigned SPI2_BIT = 14;
constexpr unsigned DAC1_BIT = 29;
constexpr unsigned DAC2_BIT = 13;

// The order matters: Board::build looks the RCC up for each gated row and throws if it is not on
// the bus yet, so its row stays ahead of those. Two rows whose blocks overlap also make the build
// throw. A new block needs a row here, and its clock and reset helpers must name the same bus.
const std::array MACHINE{
    MachinePart{RCC_BASE, with_board<Rcc>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{GPIOA_BASE, gpio_port<'A'>, ahb4_clock(GPIOA_BIT), ahb4_reset(GPIOA_BIT)},
    MachinePart{GPIOB_BASE, gpio_port<'B'>, ahb4_clock(GPIOB_BIT), ahb4_reset(GPIOB_BIT)},
    MachinePart{GPIOC_BASE, gpio_port<'C'>, ahb4_clock(GPIOC_BIT), ahb4_reset(GPIOC_BIT)},
    MachinePart{GPIOD_BASE, gpio_port<'D'>, ahb4_clock(GPIOD_BIT), ahb4_reset(GPIOD_BIT)},
    MachinePart{GPIOE_BASE, gpio_port<'E'>, ahb4_clock(GPIOE_BIT), ahb4_reset(GPIOE_BIT)},
    MachinePart{RNG_BASE, with_board<Rng>, ahb2_clock(RNG_BIT), ahb2_reset(RNG_BIT)},
    MachinePart{SYSTICK_BASE, with_board<SysTick>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{PWR_BASE, with_board<Pwr>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{FLASH_BASE, with_board<FlashInterface>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{FMC_BASE, on_its_own<Fmc>, ahb3_clock(FMC_BIT), ahb3_reset(FMC_BIT)},
    MachinePart{SYSCFG_BASE, on_its_own<Syscfg>, apb4_clock(SYSCFG_BIT), apb4_reset(SYSCFG_BIT)},
    MachinePart{NVIC_BASE, on_its_own<Nvic>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{SCB_BASE, with_board<Scb>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{ADC1_BASE, adc1, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{ADC2_BASE, adc2, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{ADC12_COMMON_BASE, on_its_own<AdcCommon>, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{DBGMCU_BASE, on_its_own<Dbgmcu>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{TRACE_FUNNEL_BASE, on_its_own<TraceFunnel>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{LTDC_BASE, with_board<Ltdc>, apb3_clock(LTDC_BIT), apb3_reset(LTDC_BIT)},
    MachinePart{SPI2_BASE, with_board<Spi>, apb1l_clock(SPI2_BIT), apb1l_reset(SPI2_BIT)},
    MachinePart{DAC1_BASE, dac1, apb1l_clock(DAC1_BIT), apb1l_reset(DAC1_BIT)},
    MachinePart{DAC2_BASE, dac2, apb4_clock(DAC2_BIT), apb4_reset(DAC2_BIT)},
    MachinePart{CACHE_MAINTENANCE_BASE, with_board<CacheMaintenance>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{MPU_BASE, on_its_own<Mpu>, ALWAYS_CLOCKED, NO_RESET_LINE},
};

}  // namespace

// The span refers to the static table and copies nothing, so it stays valid for as long as the
// program runs.
std::span<const MachinePart> machine() { return MACHINE; }

}  // namespace vboard
