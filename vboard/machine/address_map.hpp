// Where the machine puts each memory and each block on the bus, and how much of the address
// space the block claims. The machine table (machine.cpp) hands these to the models: a model
// knows its registers' offsets, never its own address. Tests and the tools reach a block by
// these names.
#pragma once

#include <cstdint>

namespace vboard {

// Memories. The flash holds the line's 2 MB: bank 1 at its base, bank 2 1 MB above.
constexpr uint32_t FLASH_MEMORY_BASE = 0x08000000;
constexpr uint32_t FLASH_MEMORY_SIZE = 0x00200000;  // 2 MiB
// The system flash area's word that gives the flash size.
constexpr uint32_t FLASH_SIZE_DATA_BASE = 0x08FFF800;
constexpr uint32_t FLASH_SIZE_DATA_SIZE = 0x100;
constexpr uint32_t DTCM_BASE = 0x20000000;
constexpr uint32_t DTCM_SIZE = 0x00020000;  // 128 KiB
constexpr uint32_t AXI_SRAM_BASE = 0x24000000;
constexpr uint32_t AXI_SRAM_SIZE = 0x00100000;  // 1 MiB

// APB1 and AHB1.
constexpr uint32_t SPI2_BASE = 0x40003800;
constexpr uint32_t SPI2_SIZE = 0x400;
constexpr uint32_t DAC1_BASE = 0x40007400;
constexpr uint32_t DAC1_SIZE = 0x400;
constexpr uint32_t ADC1_BASE = 0x40022000;
constexpr uint32_t ADC1_SIZE = 0x100;
constexpr uint32_t ADC2_BASE = 0x40022100;
constexpr uint32_t ADC2_SIZE = 0x100;
constexpr uint32_t ADC12_COMMON_BASE = 0x40022300;
constexpr uint32_t ADC12_COMMON_SIZE = 0x100;

// AHB2.
constexpr uint32_t RNG_BASE = 0x48021800;
constexpr uint32_t RNG_SIZE = 0x400;

// APB3 and AHB3.
constexpr uint32_t LTDC_BASE = 0x50001000;
constexpr uint32_t LTDC_SIZE = 0x1000;
constexpr uint32_t FLASH_BASE = 0x52002000;  // the flash interface's registers
constexpr uint32_t FLASH_SIZE = 0x400;
constexpr uint32_t FMC_BASE = 0x52004000;
constexpr uint32_t FMC_SIZE = 0x400;

// APB4 and AHB4.
constexpr uint32_t SYSCFG_BASE = 0x58000400;
constexpr uint32_t SYSCFG_SIZE = 0x400;
constexpr uint32_t DAC2_BASE = 0x58003400;
constexpr uint32_t DAC2_SIZE = 0x400;
constexpr uint32_t GPIOA_BASE = 0x58020000;
constexpr uint32_t GPIOB_BASE = 0x58020400;
constexpr uint32_t GPIOC_BASE = 0x58020800;
constexpr uint32_t GPIOD_BASE = 0x58020C00;
constexpr uint32_t GPIOE_BASE = 0x58021000;
constexpr uint32_t GPIO_PORT_SIZE = 0x400;  // each port's block; the ports follow each other
constexpr uint32_t RCC_BASE = 0x58024400;
constexpr uint32_t RCC_SIZE = 0x400;
constexpr uint32_t PWR_BASE = 0x58024800;
constexpr uint32_t PWR_SIZE = 0x400;

// The debug components on the system bus.
constexpr uint32_t DBGMCU_BASE = 0x5C001000;
constexpr uint32_t DBGMCU_SIZE = 0x1000;
constexpr uint32_t TRACE_FUNNEL_BASE = 0x5C004000;
constexpr uint32_t TRACE_FUNNEL_SIZE = 0x1000;

// The core's system area.
constexpr uint32_t SYSTICK_BASE = 0xE000E010;
constexpr uint32_t SYSTICK_SIZE = 0x10;
constexpr uint32_t NVIC_BASE = 0xE000E100;
constexpr uint32_t NVIC_SIZE = 0x400;
constexpr uint32_t SCB_BASE = 0xE000ED00;
constexpr uint32_t SCB_SIZE = 0x90;  // up to CPACR; the MPU follows
constexpr uint32_t MPU_BASE = 0xE000ED90;
constexpr uint32_t MPU_SIZE = 0x2C;
constexpr uint32_t DEMCR_BASE = 0xE000EDFC;
constexpr uint32_t DEMCR_SIZE = 0x4;
constexpr uint32_t DWT_BASE = 0xE0001000;
constexpr uint32_t DWT_SIZE = 0x1000;
constexpr uint32_t CACHE_MAINTENANCE_BASE = 0xE000EF50;
constexpr uint32_t CACHE_MAINTENANCE_SIZE = 0x30;

}  // namespace vboard
