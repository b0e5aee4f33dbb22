// The reset and clock controller: oscillators whose ready flags rise a start-up time after their
// enables, the three PLLs (locking takes time; their settings are locked while they run), the
// system clock switch (it waits for its source to be ready), bus prescalers, kernel clock
// selections, and the peripheral reset and clock enable registers. The board's clocks are derived
// from the clocks that are ready; a reset pulse on a modelled peripheral puts that model back to
// its reset state.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

struct ClockFrequencies;

constexpr uint32_t RCC_CR = 0x000;
constexpr uint32_t RCC_HSICFGR = 0x004;
constexpr uint32_t RCC_CRRCR = 0x008;
constexpr uint32_t RCC_CSICFGR = 0x00C;
constexpr uint32_t RCC_CFGR = 0x010;
constexpr uint32_t RCC_CDCFGR1 = 0x018;
constexpr uint32_t RCC_CDCFGR2 = 0x01C;
constexpr uint32_t RCC_SRDCFGR = 0x020;
constexpr uint32_t RCC_PLLCKSELR = 0x028;
constexpr uint32_t RCC_PLLCFGR = 0x02C;
constexpr uint32_t RCC_PLL1DIVR = 0x030;
constexpr uint32_t RCC_PLL1FRACR = 0x034;
constexpr uint32_t RCC_PLL2DIVR = 0x038;
constexpr uint32_t RCC_PLL2FRACR = 0x03C;
constexpr uint32_t RCC_PLL3DIVR = 0x040;
constexpr uint32_t RCC_PLL3FRACR = 0x044;
constexpr uint32_t RCC_CDCCIPR = 0x04C;
constexpr uint32_t RCC_CDCCIP1R = 0x050;
constexpr uint32_t RCC_CDCCIP2R = 0x054;
constexpr uint32_t RCC_SRDCCIPR = 0x058;
constexpr uint32_t RCC_CIER = 0x060;
constexpr uint32_t RCC_CIFR = 0x064;
constexpr uint32_t RCC_CICR = 0x068;
constexpr uint32_t RCC_BDCR = 0x070;
constexpr uint32_t RCC_CSR = 0x074;
// Reset registers AHB3, AHB1, AHB2, AHB4, APB3, APB1L, APB1H, APB2, APB4.
constexpr uint32_t RCC_AHB3RSTR = 0x07C;
constexpr uint32_t RCC_AHB1RSTR = 0x080;
constexpr uint32_t RCC_AHB2RSTR = 0x084;
constexpr uint32_t RCC_AHB4RSTR = 0x088;
constexpr uint32_t RCC_APB3RSTR = 0x08C;
constexpr uint32_t RCC_APB1LRSTR = 0x090;
constexpr uint32_t RCC_APB1HRSTR = 0x094;
constexpr uint32_t RCC_APB2RSTR = 0x098;
constexpr uint32_t RCC_APB4RSTR = 0x09C;
// Clock enable registers, same bus order.
constexpr uint32_t RCC_AHB3ENR = 0x134;
constexpr uint32_t RCC_AHB1ENR = 0x138;
constexpr uint32_t RCC_AHB2ENR = 0x13C;
constexpr uint32_t RCC_AHB4ENR = 0x140;
constexpr uint32_t RCC_APB3ENR = 0x144;
constexpr uint32_t RCC_APB1LENR = 0x148;
constexpr uint32_t RCC_APB1HENR = 0x14C;
constexpr uint32_t RCC_APB2ENR = 0x150;
constexpr uint32_t RCC_APB4ENR = 0x154;

constexpr uint64_t HSI_HZ = 64'000'000;
constexpr uint64_t CSI_HZ = 4'000'000;
constexpr uint64_t HSI48_HZ = 48'000'000;
constexpr uint64_t LSI_HZ = 32'000;

// Start-up times, typical figures of the device's datasheet.
constexpr Picoseconds HSI_STARTUP = 3 * PS_PER_US;
constexpr Picoseconds CSI_STARTUP = 1 * PS_PER_US;
constexpr Picoseconds HSI48_STARTUP = 3 * PS_PER_US;
constexpr Picoseconds HSE_STARTUP = 2 * PS_PER_MS;  // a crystal; the board fits none
constexpr Picoseconds LSI_STARTUP = 80 * PS_PER_US;
constexpr Picoseconds PLL_LOCK_INTEGER = 50 * PS_PER_US;
constexpr Picoseconds PLL_LOCK_FRACTIONAL = 58 * PS_PER_US;  // sigma-delta modulator on

class Board;

class Rcc : public Peripheral {
public:
    Rcc(Board& board, Placement at);

    // The clocks as the registers stand now.
    [[nodiscard]] ClockFrequencies derive() const;

    // The source the system clock runs from (SWS): 0 HSI, 1 CSI, 2 HSE, 3 PLL1.
    [[nodiscard]] uint32_t system_clock_source() const { return state_.sws; }

    static constexpr unsigned OSCILLATOR_COUNT = 8;  // HSI, CSI, HSI48, HSE, PLL1-3, LSI

private:
    void on_reset() override;
    void define_clock_register(const char* name, uint32_t offset, uint32_t reset_value, uint32_t writable);
    void define_pll_register(const char* name, uint32_t offset, uint32_t reset_value, uint32_t writable);
    void define_reset_register(const char* name, uint32_t offset);
    void clocks_may_have_changed();
    [[nodiscard]] Picoseconds ready_steady_until() const;
    void enables_written(uint32_t offset, uint32_t before, uint32_t now);
    uint32_t keep_enables_in_use(uint32_t before, uint32_t now);
    [[nodiscard]] uint32_t enables_in_use() const;
    void start(unsigned oscillator);
    void ready(unsigned oscillator);
    void start_waiting_plls();
    void switch_system_clock();
    void pll_register_written(uint32_t offset, uint32_t before, uint32_t now);
    [[nodiscard]] uint32_t pll_locked_bits(uint32_t offset, unsigned pll) const;
    [[nodiscard]] bool pll_on(unsigned pll) const;
    [[nodiscard]] bool pll_input_ready(unsigned pll) const;
    [[nodiscard]] bool is_ready(unsigned oscillator) const { return ((state_.ready >> oscillator) & 1U) != 0; }
    [[nodiscard]] uint64_t hsi_hz() const;
    [[nodiscard]] uint64_t per_ck_hz() const;

    // What the oscillators and the clock switch stand at beside the registers.
    struct State {
        uint32_t ready = 1;  // one bit per oscillator; HSI (bit 0) runs from reset
        uint32_t sws = 0;
        std::array<VirtualClock::EventId, OSCILLATOR_COUNT> startups{};
        std::array<uint32_t, 3> fracn_latched{};  // the fractional part each PLL's modulator took
    };

    Board& board_;
    State state_;
};

}  // namespace vboard
