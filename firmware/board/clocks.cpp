#include "firmware/board/clocks.hpp"

#include "firmware/board/flash.hpp"
#include "firmware/board/pwr.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/systick.hpp"

namespace board {

FIRMWARE_DATA uint32_t core_clock_hz = 64'000'000;

namespace {

constexpr uint32_t BOARD_FLASH_LATENCY = 3;
// Wait states that suit every clock: set before PLL1 stops, whatever comes after.
constexpr uint32_t SAFE_FLASH_LATENCY = 7;
constexpr uint32_t BOARD_SYSCLK_HZ = 88'000'000;

// One PLL's set-up as the register fields hold it: dividers minus one, ranges as encoded.
struct PllSettings {
    uint32_t divp_enable;
    uint32_t divq_enable;
    uint32_t divr_enable;
    uint32_t input_range;
    uint32_t vco_range;  // VCOSEL: 0 wide, 1 medium
    uint32_t divm;
    uint32_t divn;
    uint32_t divp;
    uint32_t divq;
    uint32_t divr;
};

// 64 MHz / 4 = 16 MHz reference, x 11 = 176 MHz; P / 2 = 88 MHz, Q / 16 = 11 MHz, R / 2.
constexpr PllSettings PLL1_BOARD{1, 1, 1, 3, 0, 4, 10, 1, 15, 1};
// 64 MHz / 5 = 12.8 MHz, x 24 = 307.2 MHz; P / 25 = 12.288 MHz for the converter.
constexpr PllSettings PLL2_BOARD{1, 0, 0, 3, 0, 5, 23, 24, 1, 1};
// 64 MHz / 50 = 1.28 MHz, x 237 = 303.36 MHz; R / 50 = 6.0672 MHz pixel clock.
constexpr PllSettings PLL3_BOARD{0, 0, 1, 2, 0, 50, 236, 1, 1, 49};
constexpr uint32_t FRACN_NONE = 0;

// Full speed: 16 MHz reference x 35 = 560 MHz; P / 2 = 280 MHz, Q / 64 = 8.75 MHz, R / 2; the
// core at 280 MHz needs voltage scale 0 and 7 wait states.
constexpr uint32_t FULL_FLASH_LATENCY = 7;
constexpr uint32_t FULL_DIVM = 4;
constexpr uint32_t FULL_DIVN = 35;
constexpr uint32_t FULL_DIVP = 2;
constexpr uint32_t FULL_DIVQ = 64;
constexpr uint32_t FULL_DIVR = 2;
constexpr uint32_t FULL_SYSCLK_HZ = 280'000'000;

namespace untyped {

// One copy for the oscillators and the PLLs, whichever register holds their bits.
void set_and_wait(uint32_t address, reg::Bits enable, reg::Bits ready)
{
    reg::untyped::write_field(address, enable, 1);
    reg::untyped::wait_field(address, ready, 1);
}

}  // namespace untyped

template <typename Tag>
inline void set_and_wait(reg::Register<Tag> reg, const reg::Field<Tag>& enable, const reg::Field<Tag>& ready)
{
    untyped::set_and_wait(reg.address, enable, ready);
}

void pll_write_dividers(const rcc::Pll& pll, uint32_t divn, uint32_t divp, uint32_t divq, uint32_t divr)
{
    reg::write_field(pll.divr, rcc::DIVR_DIVN, divn);
    reg::write_field(pll.divr, rcc::DIVR_DIVP, divp);
    reg::write_field(pll.divr, rcc::DIVR_DIVQ, divq);
    reg::write_field(pll.divr, rcc::DIVR_DIVR, divr);
}

// Outputs, ranges, reference divider, dividers, fractional mode with a fractional part of 0
// (so every frequency is exact), then the PLL on and locked.
void pll_start(const rcc::Pll& pll, const PllSettings& s)
{
    reg::write_field(rcc::PLLCFGR, pll.divpen, s.divp_enable);
    reg::write_field(rcc::PLLCFGR, pll.divqen, s.divq_enable);
    reg::write_field(rcc::PLLCFGR, pll.divren, s.divr_enable);
    reg::write_field(rcc::PLLCFGR, pll.rge, s.input_range);
    reg::write_field(rcc::PLLCFGR, pll.vcosel, s.vco_range);
    reg::write_field(rcc::PLLCKSELR, pll.divm, s.divm);
    pll_write_dividers(pll, s.divn, s.divp, s.divq, s.divr);
    reg::write_field(pll.fracr, rcc::FRACR_FRACN, FRACN_NONE);
    reg::write_field(rcc::PLLCFGR, pll.fracen, 1);
    set_and_wait(rcc::CR, pll.on, pll.rdy);
}

void supply_and_voltage_scale_init()
{
    reg::write_field(pwr::CR3, pwr::CR3_SUPPLY, pwr::SUPPLY_LDO_ONLY);
    reg::write_field(pwr::SRDCR, pwr::SRDCR_VOS, pwr::VOS3);
}

void oscillators_init()
{
    set_and_wait(rcc::CR, rcc::CR_HSION, rcc::CR_HSIRDY);
    reg::write_field(rcc::HSICFGR, rcc::HSICFGR_HSITRIM, rcc::HSITRIM_FACTORY_MIDDLE);
    reg::write_field(rcc::CR, rcc::CR_HSIDIV, rcc::HSIDIV_1);
    set_and_wait(rcc::CR, rcc::CR_CSION, rcc::CR_CSIRDY);
    set_and_wait(rcc::CSR, rcc::CSR_LSION, rcc::CSR_LSIRDY);
}

// The AHB runs at half the system clock across the switch, so that the bus clock never jumps
// by the whole step at once.
void system_clock_to_pll1()
{
    reg::write_field(rcc::CDCFGR1, rcc::CDCFGR1_HPRE, rcc::HPRE_DIV2);
    reg::write_field(rcc::CFGR, rcc::CFGR_SW, rcc::SW_PLL1_P);
    reg::write_field(rcc::CDCFGR1, rcc::CDCFGR1_HPRE, rcc::HPRE_DIV1);
}

void bus_prescalers_init()
{
    reg::write_field(rcc::CDCFGR2, rcc::CDCFGR2_CDPPRE1, rcc::PPRE_DIV8);
    reg::write_field(rcc::CDCFGR2, rcc::CDCFGR2_CDPPRE2, rcc::PPRE_DIV8);
    reg::write_field(rcc::CDCFGR1, rcc::CDCFGR1_CDPPRE, rcc::PPRE_DIV8);
    reg::write_field(rcc::SRDCFGR, rcc::SRDCFGR_SRDPPRE, rcc::PPRE_DIV8);
}

void kernel_clocks_init()
{
    reg::write_field(rcc::CDCCIPR, rcc::CDCCIPR_OCTOSPISEL, rcc::OCTOSPISEL_AHB);
    reg::write_field(rcc::CDCCIP1R, rcc::CDCCIP1R_SAI1SEL, rcc::SAI1SEL_PLL2_P);
    reg::write_field(rcc::CDCCIP2R, rcc::CDCCIP2R_I2C123SEL, rcc::I2C123SEL_CSI);
    reg::write_field(rcc::CDCCIP1R, rcc::CDCCIP1R_SPI123SEL, rcc::SPI123SEL_PLL1_Q);
    reg::write_field(rcc::SRDCCIPR, rcc::SRDCCIPR_ADCSEL, rcc::ADCSEL_PLL2_P);
    reg::write_field(rcc::CDCCIP2R, rcc::CDCCIP2R_RNGSEL, rcc::RNGSEL_PLL1_Q);
}

}  // namespace

void clock_tree_init()
{
    flash::set_latency(BOARD_FLASH_LATENCY);
    supply_and_voltage_scale_init();
    oscillators_init();
    reg::write_field(rcc::PLLCKSELR, rcc::PLLCKSELR_PLLSRC, rcc::PLLSRC_HSI);
    pll_start(rcc::PLL1, PLL1_BOARD);
    pll_start(rcc::PLL2, PLL2_BOARD);
    pll_start(rcc::PLL3, PLL3_BOARD);
    // The APB prescalers come before the switch: at 88 MHz undivided the APBs would run above
    // the 44 MHz that scale 3 allows, for as long as the switch and its AHB steps take.
    bus_prescalers_init();
    system_clock_to_pll1();
    core_clock_hz = BOARD_SYSCLK_HZ;
    kernel_clocks_init();
}

// The values are cut to their fields: a value too wide for its field cannot spill into the next.
void clock_switch_pll1(uint32_t flash_latency, reg::Value<pwr::Srdcr> vos, uint32_t divm, uint32_t divn, uint32_t divp,
                       uint32_t divq, uint32_t divr, uint32_t sysclk_hz)
{
    reg::clear_bits(systick::CSR, systick::CSR_ENABLE.mask());
    flash::set_latency(SAFE_FLASH_LATENCY);
    reg::write_field(rcc::CFGR, rcc::CFGR_SW, rcc::SW_HSI);
    reg::write_field(rcc::CR, rcc::PLL1.on, 0);
    reg::wait_field(rcc::CR, rcc::PLL1.rdy, 0);
    reg::modify(pwr::SRDCR, pwr::SRDCR_VOS.mask(), vos & pwr::SRDCR_VOS.mask());
    // A higher scale takes time to reach: the core may not run faster before VOSRDY says it has.
    reg::wait_field(pwr::SRDCR, pwr::SRDCR_VOSRDY, 1);
    reg::write_field(rcc::PLLCKSELR, rcc::PLL1.divm, divm);
    pll_write_dividers(rcc::PLL1, divn - 1U, divp - 1U, divq - 1U, divr - 1U);
    set_and_wait(rcc::CR, rcc::PLL1.on, rcc::PLL1.rdy);
    reg::write_field(rcc::CFGR, rcc::CFGR_SW, rcc::SW_PLL1_P);
    flash::set_latency(flash_latency);
    core_clock_hz = sysclk_hz;
    // The tick keeps its 1 ms period at the new clock; the count in progress is not cleared.
    reg::write32(systick::RVR, systick::reload_for(sysclk_hz / systick::MS_PER_S));
    reg::set_bits(systick::CSR, systick::CSR_ENABLE.mask());
}

void clock_set_280mhz()
{
    clock_switch_pll1(FULL_FLASH_LATENCY, pwr::SRDCR_VOS(pwr::VOS0), FULL_DIVM, FULL_DIVN, FULL_DIVP, FULL_DIVQ,
                      FULL_DIVR, FULL_SYSCLK_HZ);
}

}  // namespace board
