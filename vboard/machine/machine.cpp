/*
 * Holds the table of parts that the board is built from and hands it out as a span. A row ties a
 * block's place to a function that makes its model, and to the clock enable and reset bits that
 * act on it. Board's constructor walks the rows from first to last: it calls the row's function,
 * attaches the result, then gates the model by its clock and notes its reset line where the row
 * has them. The order of the rows is therefore part of the table's meaning, since a model may
 * depend on one built before it. Small function templates give the differing model constructors
 * the one signature that a row can store.
 */
#include "vboard/machine/machine.hpp"

#include <array>

#include "vboard/machine/address_map.hpp"
#include "vboard/cortex_m7/cache.hpp"
#include "vboard/cortex_m7/demcr.hpp"
#include "vboard/cortex_m7/dwt.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/cortex_m7/nvic.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/cortex_m7/systick.hpp"
#include "vboard/peripherals/adc.hpp"
#include "vboard/peripherals/adc_common.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/flash_memory.hpp"
#include "vboard/peripherals/flash_size.hpp"
#include "vboard/peripherals/fmc.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/peripherals/rng.hpp"
#include "vboard/peripherals/spi.hpp"
#include "vboard/peripherals/syscfg.hpp"
#include "vboard/peripherals/trace_funnel.hpp"

namespace vboard {

namespace {

using Made = std::unique_ptr<Peripheral>;

// Each model is built for the place its row gives it, with or without the board.
template <typename Model>
Made with_board(Board& board, Placement at)
{
    // The board goes in by reference while it is still under construction, so at this moment it
    // holds just the parts of the earlier rows.
    return std::make_unique<Model>(board, at);
}
// For models whose constructor wants nothing but the place. The board parameter is there to match
// the signature of MachinePart::make and is dropped.
template <typename Model>
Made on_its_own(Board& /*board*/, Placement at)
{
    return std::make_unique<Model>(at);
}
// The letter is a template argument because MachinePart::make is a plain function pointer and
// cannot carry a captured value; each letter yields a function of its own. This maker is distinct
// from the gpio_port(board, letter) that looks up a port already built.
template <char LETTER>
Made gpio_port(Board& /*board*/, Placement at)
{
    return std::make_unique<GpioPort>(LETTER, at);
}
// The ADCs and DACs share one model class per kind, so these functions bind what differs between
// two instances: the name and, for a DAC, the channel count.
Made adc1(Board& /*board*/, Placement at) { return std::make_unique<Adc>("ADC1", at); }
Made adc2(Board& /*board*/, Placement at) { return std::make_unique<Adc>("ADC2", at); }
constexpr unsigned DAC1_CHANNELS = 2;
constexpr unsigned DAC2_CHANNELS = 1;
Made dac1(Board& /*board*/, Placement at) { return std::make_unique<Dac>("DAC1", at, DAC1_CHANNELS); }
Made dac2(Board& /*board*/, Placement at) { return std::make_unique<Dac>("DAC2", at, DAC2_CHANNELS); }

// Both names stand for an empty optional. Board::build tests the two fields separately: an empty
// clock skips the gating and an empty reset adds no entry to the reset wiring.
constexpr std::nullopt_t ALWAYS_CLOCKED = std::nullopt;
constexpr std::nullopt_t NO_RESET_LINE = std::nullopt;

// The enable and reset bits of a block share their number in the same bus's ENR and RSTR.
constexpr ClockEnable ahb1_clock(unsigned bit) { return {"AHB1ENR", RCC_AHB1ENR, bit}; }
// The bus is chosen by the helper and the block by the bit: ahb4_clock(GPIOC_BIT) gives AHB4ENR,
// its offset and bit 2. Board::build uses the offset to fetch the RCC's stored word, so the name
// and the offset in a helper must belong to the same register.
constexpr ClockEnable ahb2_clock(unsigned bit) { return {"AHB2ENR", RCC_AHB2ENR, bit}; }
constexpr ClockEnable ahb3_clock(unsigned bit) { return {"AHB3ENR", RCC_AHB3ENR, bit}; }
constexpr ClockEnable ahb4_clock(unsigned bit) { return {"AHB4ENR", RCC_AHB4ENR, bit}; }
constexpr ClockEnable apb1l_clock(unsigned bit) { return {"APB1LENR", RCC_APB1LENR, bit}; }
constexpr ClockEnable apb3_clock(unsigned bit) { return {"APB3ENR", RCC_APB3ENR, bit}; }
constexpr ClockEnable apb4_clock(unsigned bit) { return {"APB4ENR", RCC_APB4ENR, bit}; }
// A row should take its clock and its reset from the helpers of the same bus, with the same bit;
// nothing in the types checks that the two agree.
constexpr ResetLine ahb1_reset(unsigned bit) { return {RCC_AHB1RSTR, bit}; }
constexpr ResetLine ahb2_reset(unsigned bit) { return {RCC_AHB2RSTR, bit}; }
constexpr ResetLine ahb3_reset(unsigned bit) { return {RCC_AHB3RSTR, bit}; }
constexpr ResetLine ahb4_reset(unsigned bit) { return {RCC_AHB4RSTR, bit}; }
constexpr ResetLine apb1l_reset(unsigned bit) { return {RCC_APB1LRSTR, bit}; }
constexpr ResetLine apb3_reset(unsigned bit) { return {RCC_APB3RSTR, bit}; }
constexpr ResetLine apb4_reset(unsigned bit) { return {RCC_APB4RSTR, bit}; }

// A bit number means something only together with its bus: GPIOB_BIT and SYSCFG_BIT are both 1,
// yet one is used in the AHB4 registers and the other in the APB4 registers.
constexpr unsigned GPIOA_BIT = 0, GPIOB_BIT = 1, GPIOC_BIT = 2, GPIOD_BIT = 3, GPIOE_BIT = 4;
constexpr unsigned RNG_BIT = 6;
constexpr unsigned FMC_BIT = 12;
constexpr unsigned SYSCFG_BIT = 1;
// Three rows carry this bit, so one enable bit clocks all three models and one reset bit is wired
// to each of them.
constexpr unsigned ADC12_BIT = 5;  // ADC1, ADC2 and their common block
constexpr unsigned LTDC_BIT = 3;
constexpr unsigned SPI2_BIT = 14;
constexpr unsigned DAC1_BIT = 29;
constexpr unsigned DAC2_BIT = 13;

// The array's size is deduced from the rows, so a new row needs no count changed. A gated row
// placed before the RCC makes Board::build throw std::logic_error, because the enable word it must
// follow does not exist yet.
const std::array MACHINE{
    MachinePart{{RCC_BASE, RCC_SIZE}, with_board<Rcc>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{GPIOA_BASE, GPIO_PORT_SIZE}, gpio_port<'A'>, ahb4_clock(GPIOA_BIT), ahb4_reset(GPIOA_BIT)},
    MachinePart{{GPIOB_BASE, GPIO_PORT_SIZE}, gpio_port<'B'>, ahb4_clock(GPIOB_BIT), ahb4_reset(GPIOB_BIT)},
    MachinePart{{GPIOC_BASE, GPIO_PORT_SIZE}, gpio_port<'C'>, ahb4_clock(GPIOC_BIT), ahb4_reset(GPIOC_BIT)},
    MachinePart{{GPIOD_BASE, GPIO_PORT_SIZE}, gpio_port<'D'>, ahb4_clock(GPIOD_BIT), ahb4_reset(GPIOD_BIT)},
    MachinePart{{GPIOE_BASE, GPIO_PORT_SIZE}, gpio_port<'E'>, ahb4_clock(GPIOE_BIT), ahb4_reset(GPIOE_BIT)},
    MachinePart{{RNG_BASE, RNG_SIZE}, with_board<Rng>, ahb2_clock(RNG_BIT), ahb2_reset(RNG_BIT)},
    MachinePart{{SYSTICK_BASE, SYSTICK_SIZE}, with_board<SysTick>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{PWR_BASE, PWR_SIZE}, with_board<Pwr>, ALWAYS_CLOCKED, NO_RESET_LINE},
    // The interface takes the flash memory's stores: the memory comes first.
    MachinePart{{FLASH_MEMORY_BASE, FLASH_MEMORY_SIZE}, on_its_own<FlashMemory>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{FLASH_SIZE_DATA_BASE, FLASH_SIZE_DATA_SIZE}, on_its_own<FlashSize>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{FLASH_BASE, FLASH_SIZE}, with_board<FlashInterface>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{FMC_BASE, FMC_SIZE}, on_its_own<Fmc>, ahb3_clock(FMC_BIT), ahb3_reset(FMC_BIT)},
    MachinePart{{SYSCFG_BASE, SYSCFG_SIZE}, on_its_own<Syscfg>, apb4_clock(SYSCFG_BIT), apb4_reset(SYSCFG_BIT)},
    MachinePart{{NVIC_BASE, NVIC_SIZE}, with_board<Nvic>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{SCB_BASE, SCB_SIZE}, with_board<Scb>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{ADC1_BASE, ADC1_SIZE}, adc1, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{{ADC2_BASE, ADC2_SIZE}, adc2, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{
        {ADC12_COMMON_BASE, ADC12_COMMON_SIZE}, on_its_own<AdcCommon>, ahb1_clock(ADC12_BIT), ahb1_reset(ADC12_BIT)},
    MachinePart{{DBGMCU_BASE, DBGMCU_SIZE}, on_its_own<Dbgmcu>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{TRACE_FUNNEL_BASE, TRACE_FUNNEL_SIZE}, on_its_own<TraceFunnel>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{LTDC_BASE, LTDC_SIZE}, with_board<Ltdc>, apb3_clock(LTDC_BIT), apb3_reset(LTDC_BIT)},
    MachinePart{{SPI2_BASE, SPI2_SIZE}, with_board<Spi>, apb1l_clock(SPI2_BIT), apb1l_reset(SPI2_BIT)},
    MachinePart{{DAC1_BASE, DAC1_SIZE}, dac1, apb1l_clock(DAC1_BIT), apb1l_reset(DAC1_BIT)},
    MachinePart{{DAC2_BASE, DAC2_SIZE}, dac2, apb4_clock(DAC2_BIT), apb4_reset(DAC2_BIT)},
    MachinePart{
        {CACHE_MAINTENANCE_BASE, CACHE_MAINTENANCE_SIZE}, with_board<CacheMaintenance>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{MPU_BASE, MPU_SIZE}, on_its_own<Mpu>, ALWAYS_CLOCKED, NO_RESET_LINE},
    // The DWT follows DEMCR's TRCENA: DEMCR comes first.
    MachinePart{{DEMCR_BASE, DEMCR_SIZE}, on_its_own<Demcr>, ALWAYS_CLOCKED, NO_RESET_LINE},
    MachinePart{{DWT_BASE, DWT_SIZE}, with_board<Dwt>, ALWAYS_CLOCKED, NO_RESET_LINE},
};

}  // namespace

// The span views an array with static storage, so it stays valid while the program runs and the
// caller owns nothing.
std::span<const MachinePart> machine() { return MACHINE; }

}  // namespace vboard
