#include "firmware/board/startup.hpp"

#include "firmware/board/cortex.hpp"
#include "firmware/board/flash.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"

int main();

namespace board {

namespace {

constexpr uint32_t START_FLASH_LATENCY = 3;

// Everything but HSI off: the other oscillators, the clock security system and the PLLs.
constexpr uint32_t CR_ALL_BUT_HSI = rcc::CR_CSION.mask() | rcc::CR_CSIKERON.mask() | rcc::CR_HSI48ON.mask() |
                                    rcc::CR_HSEON.mask() | rcc::CR_HSECSSON.mask() | rcc::CR_PLL1ON.mask() |
                                    rcc::CR_PLL2ON.mask() | rcc::CR_PLL3ON.mask();

// Reset values: DIVM1..3 = 32 from HSI; all outputs on, integer mode, wide VCO; DIVN = 128 and
// DIVP = DIVQ = DIVR = 1 (each written minus one).
constexpr uint32_t PLLCKSELR_RESET = 0x02020200;
constexpr uint32_t PLLCFGR_RESET = 0x01FF0000;
constexpr uint32_t PLLDIVR_RESET = 0x01010280;
constexpr uint32_t ALL_CLEAR = 0;

constexpr uint32_t FMC_BCR1 = 0x52004000;
// Bank 1 of the external-memory controller disabled (MBKEN = 0): no external memory.
constexpr uint32_t FMC_BCR1_BANK_OFF = 0x000030D2;

// Default-NaN mode on, flush-to-zero off, round to nearest, all status flags clear.
constexpr uint32_t FPSCR_START = 0x02000000;

void write_start_latency(uint32_t acr)
{
    reg::write32(flash::ACR, (acr & ~flash::ACR_LATENCY.mask()) | flash::ACR_LATENCY(START_FLASH_LATENCY));
}

// Raised before the clock controller is touched: whatever clock the loader left must be safe.
void flash_latency_at_least_start()
{
    const uint32_t acr = reg::read32(flash::ACR);
    if (flash::ACR_LATENCY.get(acr) < START_FLASH_LATENCY) {
        write_start_latency(acr);
    }
}

// Lowered only once the system clock is back on HSI: too few wait states at a fast clock fail.
void flash_latency_at_most_start()
{
    const uint32_t acr = reg::read32(flash::ACR);
    if (flash::ACR_LATENCY.get(acr) > START_FLASH_LATENCY) {
        write_start_latency(acr);
    }
}

void clock_controller_to_hsi()
{
    reg::set_bits(rcc::CR, rcc::CR_HSION.mask());
    reg::write32(rcc::CFGR, ALL_CLEAR);
    reg::clear_bits(rcc::CR, CR_ALL_BUT_HSI);
}

void clock_registers_to_reset_values()
{
    reg::write32(rcc::CDCFGR1, ALL_CLEAR);
    reg::write32(rcc::CDCFGR2, ALL_CLEAR);
    reg::write32(rcc::SRDCFGR, ALL_CLEAR);
    reg::write32(rcc::PLLCKSELR, PLLCKSELR_RESET);
    reg::write32(rcc::PLLCFGR, PLLCFGR_RESET);
    reg::write32(rcc::PLL1DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL1FRACR, ALL_CLEAR);
    reg::write32(rcc::PLL2DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL2FRACR, ALL_CLEAR);
    reg::write32(rcc::PLL3DIVR, PLLDIVR_RESET);
    reg::write32(rcc::PLL3FRACR, ALL_CLEAR);
}

// Each interrupt disabled and its pending state cleared, register pair by register pair.
void all_interrupts_off()
{
    constexpr uint32_t word = sizeof(uint32_t);
    for (uint32_t i = 0; i < cortex::NVIC_REGISTER_COUNT; ++i) {
        reg::write32(cortex::NVIC_ICER0 + i * word, cortex::NVIC_ALL_INTERRUPTS);
        reg::write32(cortex::NVIC_ICPR0 + i * word, cortex::NVIC_ALL_INTERRUPTS);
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
    reg::set_bits(cortex::SCB_CPACR, cortex::CPACR_CP10_CP11_FULL);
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
    reg::set_bits(cortex::SCB_CPACR, cortex::CPACR_CP10_CP11_FULL);
    flash_latency_at_least_start();
    clock_controller_to_hsi();
    flash_latency_at_most_start();
    clock_registers_to_reset_values();
    reg::clear_bits(rcc::CR, rcc::CR_HSEBYP.mask());
    reg::write32(rcc::CIER, ALL_CLEAR);
    reg::write32(cortex::SYST_CSR, ALL_CLEAR);
    all_interrupts_off();
    external_memory_bank_off();
    reg::write32(cortex::SCB_VTOR, memory::VECTOR_TABLE);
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
    const uint32_t prigroup = reg::read32(cortex::SCB_AIRCR) & cortex::AIRCR_PRIGROUP.mask();
    reg::write32(cortex::SCB_AIRCR, cortex::AIRCR_VECTKEY | prigroup | cortex::AIRCR_SYSRESETREQ);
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
