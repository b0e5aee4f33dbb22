// The reset and clock controller: register addresses and the fields the board set-up writes.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::rcc {

constexpr uint32_t BASE = 0x58024400;

constexpr uint32_t CR = BASE + 0x000;
constexpr uint32_t HSICFGR = BASE + 0x004;
constexpr uint32_t CFGR = BASE + 0x010;
constexpr uint32_t CDCFGR1 = BASE + 0x018;
constexpr uint32_t CDCFGR2 = BASE + 0x01C;
constexpr uint32_t SRDCFGR = BASE + 0x020;
constexpr uint32_t PLLCKSELR = BASE + 0x028;
constexpr uint32_t PLLCFGR = BASE + 0x02C;
constexpr uint32_t PLL1DIVR = BASE + 0x030;
constexpr uint32_t PLL1FRACR = BASE + 0x034;
constexpr uint32_t PLL2DIVR = BASE + 0x038;
constexpr uint32_t PLL2FRACR = BASE + 0x03C;
constexpr uint32_t PLL3DIVR = BASE + 0x040;
constexpr uint32_t PLL3FRACR = BASE + 0x044;
constexpr uint32_t CDCCIPR = BASE + 0x04C;
constexpr uint32_t CDCCIP1R = BASE + 0x050;
constexpr uint32_t CDCCIP2R = BASE + 0x054;
constexpr uint32_t SRDCCIPR = BASE + 0x058;
constexpr uint32_t CIER = BASE + 0x060;
constexpr uint32_t CSR = BASE + 0x074;
constexpr uint32_t AHB3RSTR = BASE + 0x07C;
constexpr uint32_t AHB1RSTR = BASE + 0x080;
constexpr uint32_t AHB2RSTR = BASE + 0x084;
constexpr uint32_t AHB4RSTR = BASE + 0x088;
constexpr uint32_t APB3RSTR = BASE + 0x08C;
constexpr uint32_t APB1LRSTR = BASE + 0x090;
constexpr uint32_t APB4RSTR = BASE + 0x09C;
constexpr uint32_t AHB3ENR = BASE + 0x134;
constexpr uint32_t AHB1ENR = BASE + 0x138;
constexpr uint32_t AHB2ENR = BASE + 0x13C;
constexpr uint32_t AHB4ENR = BASE + 0x140;
constexpr uint32_t APB3ENR = BASE + 0x144;
constexpr uint32_t APB1LENR = BASE + 0x148;
constexpr uint32_t APB4ENR = BASE + 0x154;

// CR
constexpr reg::Field CR_HSION = reg::bit(0);
constexpr reg::Field CR_HSIRDY = reg::bit(2);
constexpr reg::Field CR_HSIDIV{3, 2};
constexpr reg::Field CR_CSION = reg::bit(7);
constexpr reg::Field CR_CSIRDY = reg::bit(8);
constexpr reg::Field CR_CSIKERON = reg::bit(9);
constexpr reg::Field CR_HSI48ON = reg::bit(12);
constexpr reg::Field CR_HSEON = reg::bit(16);
constexpr reg::Field CR_HSEBYP = reg::bit(18);
constexpr reg::Field CR_HSECSSON = reg::bit(19);
constexpr reg::Field CR_PLL1ON = reg::bit(24);
constexpr reg::Field CR_PLL1RDY = reg::bit(25);
constexpr reg::Field CR_PLL2ON = reg::bit(26);
constexpr reg::Field CR_PLL2RDY = reg::bit(27);
constexpr reg::Field CR_PLL3ON = reg::bit(28);
constexpr reg::Field CR_PLL3RDY = reg::bit(29);

constexpr reg::Field HSICFGR_HSITRIM{24, 7};

// CFGR: the system clock switch.
constexpr reg::Field CFGR_SW{0, 3};
constexpr uint32_t SW_HSI = 0;
constexpr uint32_t SW_PLL1_P = 3;

// Bus prescalers.
constexpr reg::Field CDCFGR1_HPRE{0, 4};
constexpr reg::Field CDCFGR1_CDPPRE{4, 3};
constexpr reg::Field CDCFGR2_CDPPRE1{4, 3};
constexpr reg::Field CDCFGR2_CDPPRE2{8, 3};
constexpr reg::Field SRDCFGR_SRDPPRE{4, 3};
constexpr uint32_t HPRE_DIV1 = 0;
constexpr uint32_t HPRE_DIV2 = 8;
constexpr uint32_t PPRE_DIV8 = 6;

// PLL source and reference dividers.
constexpr reg::Field PLLCKSELR_PLLSRC{0, 2};
constexpr uint32_t PLLSRC_HSI = 0;

// The three PLLs share one layout, shifted per PLL in PLLCKSELR, PLLCFGR and CR.
struct Pll {
    uint32_t divr;   // PLLxDIVR
    uint32_t fracr;  // PLLxFRACR
    reg::Field divm;
    reg::Field fracen;
    reg::Field vcosel;
    reg::Field rge;
    reg::Field divpen;
    reg::Field divqen;
    reg::Field divren;
    reg::Field on;
    reg::Field rdy;
};

constexpr Pll PLL1{PLL1DIVR, PLL1FRACR, {4, 6}, reg::bit(0), reg::bit(1), {2, 2},
                   reg::bit(16), reg::bit(17), reg::bit(18), CR_PLL1ON, CR_PLL1RDY};
constexpr Pll PLL2{PLL2DIVR, PLL2FRACR, {12, 6}, reg::bit(4), reg::bit(5), {6, 2},
                   reg::bit(19), reg::bit(20), reg::bit(21), CR_PLL2ON, CR_PLL2RDY};
constexpr Pll PLL3{PLL3DIVR, PLL3FRACR, {20, 6}, reg::bit(8), reg::bit(9), {10, 2},
                   reg::bit(22), reg::bit(23), reg::bit(24), CR_PLL3ON, CR_PLL3RDY};

// PLLxDIVR and PLLxFRACR: each factor is written as its value minus one.
constexpr reg::Field DIVR_DIVN{0, 9};
constexpr reg::Field DIVR_DIVP{9, 7};
constexpr reg::Field DIVR_DIVQ{16, 7};
constexpr reg::Field DIVR_DIVR{24, 7};
constexpr reg::Field FRACR_FRACN{3, 13};

// Kernel clock selections.
constexpr reg::Field CDCCIPR_OCTOSPISEL{4, 2};
constexpr reg::Field CDCCIP1R_SAI1SEL{0, 3};
constexpr reg::Field CDCCIP1R_SPI123SEL{12, 3};
constexpr reg::Field CDCCIP2R_RNGSEL{8, 2};
constexpr reg::Field CDCCIP2R_I2C123SEL{12, 2};
constexpr reg::Field SRDCCIPR_ADCSEL{16, 2};
constexpr uint32_t OCTOSPISEL_AHB = 0;
constexpr uint32_t SAI1SEL_PLL2_P = 1;
constexpr uint32_t I2C123SEL_CSI = 3;
constexpr uint32_t SPI123SEL_PLL1_Q = 0;
constexpr uint32_t ADCSEL_PLL2_P = 0;
constexpr uint32_t RNGSEL_PLL1_Q = 1;

constexpr reg::Field CSR_LSION = reg::bit(0);
constexpr reg::Field CSR_LSIRDY = reg::bit(1);

// Peripheral reset and clock enable bits.
constexpr uint32_t AHB3_FMC = reg::bit_mask(12);
constexpr uint32_t AHB1_ADC12 = reg::bit_mask(5);
constexpr uint32_t AHB2_RNG = reg::bit_mask(6);
constexpr uint32_t AHB4_GPIOA_TO_GPIOE = 0x1F;
constexpr uint32_t APB4_SYSCFG = reg::bit_mask(1);
constexpr uint32_t APB3_LTDC = reg::bit_mask(3);
constexpr uint32_t APB1L_SPI2 = reg::bit_mask(14);
constexpr uint32_t APB1L_DAC1 = reg::bit_mask(29);
constexpr uint32_t APB4_DAC2 = reg::bit_mask(13);

// A peripheral reset: its reset bit set, then cleared.
inline void pulse_reset(uint32_t rstr, uint32_t bits)
{
    reg::set_bits(rstr, bits);
    reg::clear_bits(rstr, bits);
}

// A peripheral clock on: the enable bit set, then the register read back once so that the clock
// runs before the peripheral is touched.
inline void enable_clock(uint32_t enr, uint32_t bits)
{
    reg::set_bits(enr, bits);
    (void)reg::read32(enr);
}

}  // namespace board::rcc
