// The reset and clock controller: oscillators with ready flags that follow their enables, the
// three PLLs, the system clock switch, bus prescalers, kernel clock selections, and the
// peripheral reset and clock enable registers. The board's clocks are derived from what is
// written; a reset pulse on a modelled peripheral puts that model back to its reset state.
#pragma once

#include <cstdint>

#include "vboard/peripheral.hpp"

namespace vboard {

struct Clocks;

constexpr uint32_t RCC_BASE = 0x58024400;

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

class Board;

class Rcc : public Peripheral {
public:
    explicit Rcc(Board& board);

    // The clocks as the registers stand now.
    [[nodiscard]] Clocks derive() const;

private:
    void on_reset() override;
    void define_clock_register(const char* name, uint32_t offset, uint32_t reset_value, uint32_t writable);
    void define_reset_register(const char* name, uint32_t offset);
    void clocks_may_have_changed();
    void reset_peripherals(uint32_t rstr, uint32_t rising);
    [[nodiscard]] uint64_t hsi_hz() const;
    [[nodiscard]] uint64_t per_ck_hz() const;

    Board& board_;
};

}  // namespace vboard
