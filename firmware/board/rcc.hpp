// The reset and clock controller: register addresses and the fields the board set-up writes.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace board::rcc {

constexpr uint32_t BASE = 0x58024400;

// Register layouts.
struct Cr;
struct Hsicfgr;
struct Cfgr;
struct Cdcfgr1;
struct Cdcfgr2;
struct Srdcfgr;
struct Pllckselr;
struct Pllcfgr;
struct PllDivr;
struct PllFracr;
struct Cdccipr;
struct Cdccip1r;
struct Cdccip2r;
struct Srdccipr;
struct Cier;
struct Csr;
// A bus's reset register and its clock enable register hold each block's bit at one position.
struct BusPeripherals;

constexpr reg::Register<Cr> CR{BASE + 0x000};
constexpr reg::Register<Hsicfgr> HSICFGR{BASE + 0x004};
constexpr reg::Register<Cfgr> CFGR{BASE + 0x010};
constexpr reg::Register<Cdcfgr1> CDCFGR1{BASE + 0x018};
constexpr reg::Register<Cdcfgr2> CDCFGR2{BASE + 0x01C};
constexpr reg::Register<Srdcfgr> SRDCFGR{BASE + 0x020};
constexpr reg::Register<Pllckselr> PLLCKSELR{BASE + 0x028};
constexpr reg::Register<Pllcfgr> PLLCFGR{BASE + 0x02C};
constexpr reg::Register<PllDivr> PLL1DIVR{BASE + 0x030};
constexpr reg::Register<PllFracr> PLL1FRACR{BASE + 0x034};
constexpr reg::Register<PllDivr> PLL2DIVR{BASE + 0x038};
constexpr reg::Register<PllFracr> PLL2FRACR{BASE + 0x03C};
constexpr reg::Register<PllDivr> PLL3DIVR{BASE + 0x040};
constexpr reg::Register<PllFracr> PLL3FRACR{BASE + 0x044};
constexpr reg::Register<Cdccipr> CDCCIPR{BASE + 0x04C};
constexpr reg::Register<Cdccip1r> CDCCIP1R{BASE + 0x050};
constexpr reg::Register<Cdccip2r> CDCCIP2R{BASE + 0x054};
constexpr reg::Register<Srdccipr> SRDCCIPR{BASE + 0x058};
constexpr reg::Register<Cier> CIER{BASE + 0x060};
constexpr reg::Register<Csr> CSR{BASE + 0x074};
constexpr reg::Register<BusPeripherals> AHB3RSTR{BASE + 0x07C};
constexpr reg::Register<BusPeripherals> AHB1RSTR{BASE + 0x080};
constexpr reg::Register<BusPeripherals> AHB2RSTR{BASE + 0x084};
constexpr reg::Register<BusPeripherals> AHB4RSTR{BASE + 0x088};
constexpr reg::Register<BusPeripherals> APB3RSTR{BASE + 0x08C};
constexpr reg::Register<BusPeripherals> APB1LRSTR{BASE + 0x090};
constexpr reg::Register<BusPeripherals> APB4RSTR{BASE + 0x09C};
constexpr reg::Register<BusPeripherals> AHB3ENR{BASE + 0x134};
constexpr reg::Register<BusPeripherals> AHB1ENR{BASE + 0x138};
constexpr reg::Register<BusPeripherals> AHB2ENR{BASE + 0x13C};
constexpr reg::Register<BusPeripherals> AHB4ENR{BASE + 0x140};
constexpr reg::Register<BusPeripherals> APB3ENR{BASE + 0x144};
constexpr reg::Register<BusPeripherals> APB1LENR{BASE + 0x148};
constexpr reg::Register<BusPeripherals> APB4ENR{BASE + 0x154};

constexpr reg::Field<Cr> CR_HSION{reg::bit(0)};
constexpr reg::Field<Cr> CR_HSIRDY{reg::bit(2)};
enum Hsidiv : uint32_t { HSIDIV_1 = 0 };
constexpr reg::Field<Cr, Hsidiv> CR_HSIDIV{3, 2};
constexpr reg::Field<Cr> CR_CSION{reg::bit(7)};
constexpr reg::Field<Cr> CR_CSIRDY{reg::bit(8)};
constexpr reg::Field<Cr> CR_CSIKERON{reg::bit(9)};
constexpr reg::Field<Cr> CR_HSI48ON{reg::bit(12)};
constexpr reg::Field<Cr> CR_HSEON{reg::bit(16)};
constexpr reg::Field<Cr> CR_HSEBYP{reg::bit(18)};
constexpr reg::Field<Cr> CR_HSECSSON{reg::bit(19)};
constexpr reg::Field<Cr> CR_PLL1ON{reg::bit(24)};
constexpr reg::Field<Cr> CR_PLL1RDY{reg::bit(25)};
constexpr reg::Field<Cr> CR_PLL2ON{reg::bit(26)};
constexpr reg::Field<Cr> CR_PLL2RDY{reg::bit(27)};
constexpr reg::Field<Cr> CR_PLL3ON{reg::bit(28)};
constexpr reg::Field<Cr> CR_PLL3RDY{reg::bit(29)};

enum Hsitrim : uint32_t { HSITRIM_FACTORY_MIDDLE = 0x40 };
constexpr reg::Field<Hsicfgr, Hsitrim> HSICFGR_HSITRIM{24, 7};

// CFGR: the system clock switch.
enum Sw : uint32_t { SW_HSI = 0, SW_PLL1_P = 3 };
constexpr reg::Field<Cfgr, Sw> CFGR_SW{0, 3};

// Bus prescalers: the AHB's, and the APBs', which share one encoding.
enum Hpre : uint32_t { HPRE_DIV1 = 0, HPRE_DIV2 = 8 };
enum Ppre : uint32_t { PPRE_DIV1 = 0, PPRE_DIV8 = 6 };
constexpr reg::Field<Cdcfgr1, Hpre> CDCFGR1_HPRE{0, 4};
constexpr reg::Field<Cdcfgr1, Ppre> CDCFGR1_CDPPRE{4, 3};
constexpr reg::Field<Cdcfgr2, Ppre> CDCFGR2_CDPPRE1{4, 3};
constexpr reg::Field<Cdcfgr2, Ppre> CDCFGR2_CDPPRE2{8, 3};
constexpr reg::Field<Srdcfgr, Ppre> SRDCFGR_SRDPPRE{4, 3};

// PLL source and reference dividers.
enum Pllsrc : uint32_t { PLLSRC_HSI = 0 };
constexpr reg::Field<Pllckselr, Pllsrc> PLLCKSELR_PLLSRC{0, 2};

// The three PLLs share one layout, shifted per PLL in PLLCKSELR, PLLCFGR and CR.
struct Pll {
    reg::Register<PllDivr> divr;
    reg::Register<PllFracr> fracr;
    reg::Field<Pllckselr> divm;
    reg::Field<Pllcfgr> fracen;
    reg::Field<Pllcfgr> vcosel;
    reg::Field<Pllcfgr> rge;
    reg::Field<Pllcfgr> divpen;
    reg::Field<Pllcfgr> divqen;
    reg::Field<Pllcfgr> divren;
    reg::Field<Cr> on;
    reg::Field<Cr> rdy;
};

constexpr Pll PLL1{PLL1DIVR,     PLL1FRACR,    {4, 6},       reg::bit(0), reg::bit(1), {2, 2},
                   reg::bit(16), reg::bit(17), reg::bit(18), CR_PLL1ON,   CR_PLL1RDY};
constexpr Pll PLL2{PLL2DIVR,     PLL2FRACR,    {12, 6},      reg::bit(4), reg::bit(5), {6, 2},
                   reg::bit(19), reg::bit(20), reg::bit(21), CR_PLL2ON,   CR_PLL2RDY};
constexpr Pll PLL3{PLL3DIVR,     PLL3FRACR,    {20, 6},      reg::bit(8), reg::bit(9), {10, 2},
                   reg::bit(22), reg::bit(23), reg::bit(24), CR_PLL3ON,   CR_PLL3RDY};

// PLLxDIVR and PLLxFRACR: each factor is written as its value minus one.
constexpr reg::Field<PllDivr> DIVR_DIVN{0, 9};
constexpr reg::Field<PllDivr> DIVR_DIVP{9, 7};
constexpr reg::Field<PllDivr> DIVR_DIVQ{16, 7};
constexpr reg::Field<PllDivr> DIVR_DIVR{24, 7};
constexpr reg::Field<PllFracr> FRACR_FRACN{3, 13};

// Kernel clock selections.
enum Octospisel : uint32_t { OCTOSPISEL_AHB = 0 };
enum Sai1sel : uint32_t { SAI1SEL_PLL2_P = 1 };
enum Spi123sel : uint32_t { SPI123SEL_PLL1_Q = 0 };
enum Rngsel : uint32_t { RNGSEL_PLL1_Q = 1 };
enum I2c123sel : uint32_t { I2C123SEL_CSI = 3 };
enum Adcsel : uint32_t { ADCSEL_PLL2_P = 0 };
constexpr reg::Field<Cdccipr, Octospisel> CDCCIPR_OCTOSPISEL{4, 2};
constexpr reg::Field<Cdccip1r, Sai1sel> CDCCIP1R_SAI1SEL{0, 3};
constexpr reg::Field<Cdccip1r, Spi123sel> CDCCIP1R_SPI123SEL{12, 3};
constexpr reg::Field<Cdccip2r, Rngsel> CDCCIP2R_RNGSEL{8, 2};
constexpr reg::Field<Cdccip2r, I2c123sel> CDCCIP2R_I2C123SEL{12, 2};
constexpr reg::Field<Srdccipr, Adcsel> SRDCCIPR_ADCSEL{16, 2};

constexpr reg::Field<Csr> CSR_LSION{reg::bit(0)};
constexpr reg::Field<Csr> CSR_LSIRDY{reg::bit(1)};

// A peripheral block as the RCC sees it: its bits in the reset register and in the clock
// enable register of its bus, which sit at the same positions in both.
struct Block {
    reg::Register<BusPeripherals> reset;
    reg::Register<BusPeripherals> enable;
    reg::Value<BusPeripherals> bits;
};

constexpr Block FMC{AHB3RSTR, AHB3ENR, {reg::bit_mask(12)}};
constexpr Block ADC12{AHB1RSTR, AHB1ENR, {reg::bit_mask(5)}};
constexpr Block RNG{AHB2RSTR, AHB2ENR, {reg::bit_mask(6)}};
constexpr Block GPIOA_TO_GPIOE{AHB4RSTR, AHB4ENR, {0x1F}};  // GPIOAEN .. GPIOEEN, bits 4:0
constexpr Block SYSCFG{APB4RSTR, APB4ENR, {reg::bit_mask(1)}};
constexpr Block LTDC{APB3RSTR, APB3ENR, {reg::bit_mask(3)}};
constexpr Block SPI2{APB1LRSTR, APB1LENR, {reg::bit_mask(14)}};
constexpr Block DAC1{APB1LRSTR, APB1LENR, {reg::bit_mask(29)}};
constexpr Block DAC2{APB4RSTR, APB4ENR, {reg::bit_mask(13)}};

// A peripheral reset: its reset bit set, then cleared.
inline void pulse_reset(Block block)
{
    reg::set_bits(block.reset, block.bits);
    reg::clear_bits(block.reset, block.bits);
}

// A peripheral clock on: the enable bit set, then the register read back once so that the clock
// runs before the peripheral is touched.
inline void clock_on(Block block)
{
    reg::set_bits(block.enable, block.bits);
    (void)reg::read32(block.enable);
}

inline void clock_off(Block block) { reg::clear_bits(block.enable, block.bits); }

// A block brought up: reset, so that it starts from its reset state whatever ran before, then
// clocked.
inline void enable(Block block)
{
    pulse_reset(block);
    clock_on(block);
}

}  // namespace board::rcc
