// The Armv7-M debug registers of the Cortex-M7 and the CoreSight identification the debugger
// finds through the access ports: addresses and bits.
#pragma once

#include <cstdint>

namespace emu {

// Debug control in the system control space.
constexpr uint32_t DHCSR = 0xE000EDF0;
constexpr uint32_t DCRSR = 0xE000EDF4;
constexpr uint32_t DCRDR = 0xE000EDF8;
constexpr uint32_t DEMCR = 0xE000EDFC;
constexpr uint32_t DFSR = 0xE000ED30;
constexpr uint32_t DEBUG_CONTROL_BASE = DHCSR;

constexpr uint32_t DHCSR_KEY = 0xA05FU << 16;
constexpr uint32_t DHCSR_KEY_MASK = 0xFFFFU << 16;
constexpr uint32_t C_DEBUGEN = 1U << 0;
constexpr uint32_t C_HALT = 1U << 1;
constexpr uint32_t C_STEP = 1U << 2;
constexpr uint32_t C_MASKINTS = 1U << 3;
constexpr uint32_t DHCSR_CONTROL_BITS = C_DEBUGEN | C_HALT | C_STEP | C_MASKINTS;
constexpr uint32_t S_REGRDY = 1U << 16;
constexpr uint32_t S_HALT = 1U << 17;
constexpr uint32_t S_SLEEP = 1U << 18;
constexpr uint32_t S_LOCKUP = 1U << 19;
constexpr uint32_t S_RETIRE_ST = 1U << 24;
constexpr uint32_t S_RESET_ST = 1U << 25;

constexpr uint32_t DCRSR_REGSEL = 0x7FU;
constexpr uint32_t DCRSR_REGWNR = 1U << 16;

constexpr uint32_t VC_CORERESET = 1U << 0;
constexpr uint32_t TRCENA = 1U << 24;

constexpr uint32_t DFSR_HALTED = 1U << 0;
constexpr uint32_t DFSR_BKPT = 1U << 1;
constexpr uint32_t DFSR_DWTTRAP = 1U << 2;
constexpr uint32_t DFSR_VCATCH = 1U << 3;
constexpr uint32_t DFSR_EXTERNAL = 1U << 4;
constexpr uint32_t DFSR_BITS = DFSR_HALTED | DFSR_BKPT | DFSR_DWTTRAP | DFSR_VCATCH | DFSR_EXTERNAL;

// DCRSR register selectors.
constexpr unsigned REGSEL_R12 = 12;
constexpr unsigned REGSEL_SP = 13;
constexpr unsigned REGSEL_LR = 14;
constexpr unsigned REGSEL_DEBUG_RETURN = 15;
constexpr unsigned REGSEL_XPSR = 16;
constexpr unsigned REGSEL_MSP = 17;
constexpr unsigned REGSEL_PSP = 18;
constexpr unsigned REGSEL_SPECIAL = 20;  // CONTROL 31:24, FAULTMASK 23:16, BASEPRI 15:8, PRIMASK 7:0
constexpr unsigned REGSEL_FPSCR = 33;
constexpr unsigned REGSEL_S0 = 64;
constexpr unsigned REGSEL_S31 = 95;

// Flash patch and breakpoint unit (version 2: one breakpoint address per comparator).
constexpr uint32_t FPB_BASE = 0xE0002000;
constexpr uint32_t FP_CTRL = 0x000;
constexpr uint32_t FP_REMAP = 0x004;
constexpr uint32_t FP_COMP0 = 0x008;
constexpr unsigned FPB_CODE_COMPARATORS = 8;
constexpr uint32_t FP_CTRL_ENABLE = 1U << 0;
constexpr uint32_t FP_CTRL_KEY = 1U << 1;
constexpr unsigned FP_CTRL_NUM_CODE_SHIFT = 4;
constexpr unsigned FP_CTRL_REV_SHIFT = 28;
constexpr uint32_t FPB_REV_2 = 1;
constexpr uint32_t FP_COMP_BE = 1U << 0;
constexpr uint32_t FP_COMP_ADDRESS = 0xFFFFFFFEU;

// Data watchpoint and trace unit.
constexpr uint32_t DWT_BASE = 0xE0001000;
constexpr uint32_t DWT_CTRL = 0x000;
constexpr uint32_t DWT_CYCCNT = 0x004;
constexpr uint32_t DWT_COMP0 = 0x020;
constexpr uint32_t DWT_MASK0 = 0x024;
constexpr uint32_t DWT_FUNCTION0 = 0x028;
constexpr uint32_t DWT_COMPARATOR_STRIDE = 0x10;
constexpr uint32_t DWT_DEVARCH = 0xFBC;
constexpr unsigned DWT_COMPARATORS = 4;
constexpr unsigned DWT_CTRL_NUMCOMP_SHIFT = 28;
constexpr uint32_t DWT_MASK_BITS = 0x1FU;
constexpr uint32_t DWT_FUNCTION_KIND = 0xFU;
constexpr uint32_t DWT_FUNCTION_READ = 5;
constexpr uint32_t DWT_FUNCTION_WRITE = 6;
constexpr uint32_t DWT_FUNCTION_ACCESS = 7;
constexpr uint32_t DWT_FUNCTION_MATCHED = 1U << 24;

// Media and FP feature registers of the double-precision FPv5.
constexpr uint32_t MVFR_BASE = 0xE000EF40;
constexpr uint32_t MVFR0 = 0x0;
constexpr uint32_t MVFR1 = 0x4;
constexpr uint32_t MVFR2 = 0x8;
constexpr uint32_t MVFR0_CORTEX_M7_DP = 0x10110221;
constexpr uint32_t MVFR1_CORTEX_M7_DP = 0x12000011;
constexpr uint32_t MVFR2_CORTEX_M7 = 0x00000040;

// ROM tables: the core's (behind AP0) and the debug APB's (behind AP2).
constexpr uint32_t CORE_ROM_TABLE = 0xE00FD000;
constexpr uint32_t PPB_ROM_TABLE = 0xE00FE000;
constexpr uint32_t DEBUG_APB_ROM_TABLE = 0xE00E0000;
constexpr uint32_t SCS_BASE = 0xE000E000;

// The debug APB (AP2): the chip's debug components, DBGMCU first.
constexpr uint32_t DEBUG_APB_DBGMCU = 0xE00E1000;
constexpr uint32_t DEBUG_APB_END = 0xE00E5000;
constexpr uint32_t DBGMCU_ON_CORE_BUS = 0x5C001000;

}  // namespace emu
