#include "firmware/board/startup.hpp"

#include "firmware/board/flash.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/nvic.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/scb.hpp"
#include "firmware/board/systick.hpp"

int main();

namespace board {

namespace {

constexpr uint32_t START_FLASH_LATENCY = 3;

// Everything but HSI off: the other oscillators, the clock security system and the PLLs.
constexpr reg::Value<rcc::Cr> CR_ALL_BUT_HSI = rcc::CR_CSION.mask() | rcc::CR_CSIKERON.mask() | rcc::CR_HSI48ON.mask() |
                                               rcc::CR_HSEON.mask() | rcc::CR_HSECSSON.mask() | rcc::CR_PLL1ON.mask() |
                                               rcc::CR_PLL2ON.mask() | rcc::CR_PLL3ON.mask();

// Reset values: DIVM1..3 = 32 from HSI; all outputs on, integer mode, wide VCO; DIVN = 128 and
// DIVP = DIVQ = DIVR = 1 (each written minus one).
constexpr reg::Value<rcc::Pllckselr> PLLCKSELR_RESET{0x02020200};
constexpr reg::Value<rcc::Pllcfgr> PLLCFGR_RESET{0x01FF0000};
constexpr reg::Value<rcc::PllDivr> PLLDIVR_RESET{0x01010280};

struct FmcBcr1;
constexpr reg::Register<FmcBcr1> FMC_BCR1{0x52004000};
// Bank 1 of the external-memory controller disabled (MBKEN = 0): no external memory.
constexpr reg::Value<FmcBcr1> FMC_BCR1_BANK_OFF{0x000030D2};

// Default-NaN mode on, flush-to-zero off, round to nearest, all status flags clear.
constexpr uint32_t FPSCR_START = 0x02000000;

void write_start_latency(reg::Value<flash::Acr> acr)
{
    reg::write32(flash::ACR, (acr & ~flash::ACR_LATENCY.mask()) | flash::ACR_LATENCY(START_FLASH_LATENCY));
}

// Raised before the clock controller is touched: whatever clock the loader left must be safe.
void flash_latency_at_least_start()
{
    const reg::Value<flash::Acr> acr = reg::read32(flash::ACR);
    if (flash::ACR_LATENCY.get(acr) < START_FLASH_LATENCY) {
        write_start_latency(acr);
    }
}

// Lowered only once the system clock is back on HSI: too few wait states at a fast clock fail.
void flash_latency_at_most_start()
{
    const reg::Value<flash::Acr> acr = reg::read32(flash::ACR);
    if (flash::ACR_LATENCY.get(acr) > START_FLASH_LATENCY) {
        write_start_latency(acr);
    }
}

void clock_controller_to_hsi()
{
    reg::set_bits(rcc::CR, rcc::CR_HSION.mask());
    reg::write32(rcc::CFGR, reg::ALL_CLEAR);
    reg::clear_bits(rcc::CR, CR_ALL_BUT_HSI);
}

void clock_registers_to_reset_values()
{
    reg::write32(rcc::CDCFGR1, reg::ALL_CLEAR);
    reg::write32(rcc::CDCFGR2, reg::ALL_CLEAR);
    reg::write32(rcc::SRDCFGR, reg::ALL_CLEAR);
    reg::write32(rcc::PLLCKSELR, PLLCKSELR_RESET);
    reg::write32(rcc::PLLCFGR, PLLCFGR_RESET);
    reg::write32(rcc::PLL1DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL1FRACR, reg::ALL_CLEAR);
    reg::write32(rcc::PLL2DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL2FRACR, reg::ALL_CLEAR);
    reg::write32(rcc::PLL3DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL3FRACR, reg::ALL_CLEAR);
}

// Each interrupt disabled and its pending state cleared, register pair by register pair.
void all_interrupts_off()
{
    for (uint32_t i = 0; i < nvic::REGISTER_COUNT; ++i) {
        reg::write32(nvic::icer(i), nvic::ALL_INTERRUPTS);
        reg::write32(nvic::icpr(i), nvic::ALL_INTERRUPTS);
    }
}

// The FMC's registers answer only while its clock runs: written unclocked, BCR1 would keep bank 1
// enabled from reset. Reset and clocked for the write, unclocked again after it.
void external_memory_bank_off()
{
    rcc::enable(rcc::FMC);
    reg::write32(FMC_BCR1, FMC_BCR1_BANK_OFF);
    rcc::clock_off(rcc::FMC);
}

void fpu_on()
{
    reg::set_bits(scb::CPACR, scb::FPU_FULL_ACCESS);
    // The coprocessor access must be in effect before the first floating-point instruction.
    reg::dsb();
    reg::isb();
    reg::set_fpscr(FPSCR_START);
}

void framebuffers_clear()
{
    constexpr uint32_t words_count = memory::FRAMEBUFFERS_BYTES / sizeof(uint32_t);
    uint32_t* words = reg::memory_as<uint32_t>(memory::FRAMEBUFFERS, words_count);
    for (uint32_t i = 0; i < words_count; ++i) {
        words[i] = 0;
    }
}

void ram_init()
{
    const reg::RamAreas areas = reg::ram_areas();
    for (uint8_t* p = areas.zero_start; p < areas.zero_end; ++p) {
        *p = 0;
    }
    const uint8_t* from = areas.data_image;
    for (uint8_t* p = areas.data_start; p < areas.data_end; ++p) {
        *p = *from++;
    }
}

}  // namespace

void reset_handler()
{
    system_init();
    runtime_start();
}

void system_init()
{
    reg::set_bits(scb::CPACR, scb::FPU_FULL_ACCESS);
    flash_latency_at_least_start();
    clock_controller_to_hsi();
    flash_latency_at_most_start();
    clock_registers_to_reset_values();
    reg::clear_bits(rcc::CR, rcc::CR_HSEBYP.mask());
    reg::write32(rcc::CIER, reg::ALL_CLEAR);
    reg::write32(systick::CSR, reg::ALL_CLEAR);
    all_interrupts_off();
    external_memory_bank_off();
    reg::write32(scb::VTOR, scb::vector_table_at(memory::VECTOR_TABLE));
    // Safe with every interrupt disabled and SysTick off: nothing arrives until the timebase runs.
    reg::enable_interrupts();
}

void runtime_start()
{
    fpu_on();
    framebuffers_clear();
    ram_init();
    (void)main();
    // The main routine ends every run with a reset; should it ever return, reset all the same.
    system_reset();
}

void system_reset()
{
    reg::dsb();
    const reg::Value<scb::Aircr> prigroup = reg::read32(scb::AIRCR) & scb::AIRCR_PRIGROUP.mask();
    reg::write32(scb::AIRCR, scb::AIRCR_VECTKEY(scb::VECTKEY_WRITE) | prigroup | scb::AIRCR_SYSRESETREQ.mask());
    reg::dsb();
    reg::wait_for_reset();
}

void hardfault_handler() { system_reset(); }

void default_handler()
{
    for (;;) {
    }
}

}  // namespace board
