// The core's system control block: identity, interrupt control, vector table offset, reset
// control, configuration and caches' enables, system handler priorities and enables, cache
// identification, and the coprocessor access control. The MPU and the cache maintenance
// operations beside it are models of their own.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

constexpr uint32_t SCB_CPUID = 0x00;
constexpr uint32_t SCB_ICSR = 0x04;
constexpr uint32_t SCB_VTOR = 0x08;
constexpr uint32_t SCB_AIRCR = 0x0C;
constexpr uint32_t SCB_SCR = 0x10;
constexpr uint32_t SCB_CCR = 0x14;
constexpr uint32_t SCB_SHPR1 = 0x18;
constexpr uint32_t SCB_SHPR2 = 0x1C;
constexpr uint32_t SCB_SHPR3 = 0x20;
constexpr uint32_t SCB_SHCSR = 0x24;
constexpr uint32_t SCB_CFSR = 0x28;
constexpr uint32_t SCB_HFSR = 0x2C;
constexpr uint32_t SCB_CLIDR = 0x78;
constexpr uint32_t SCB_CTR = 0x7C;
constexpr uint32_t SCB_CCSIDR = 0x80;
constexpr uint32_t SCB_CSSELR = 0x84;
constexpr uint32_t SCB_CPACR = 0x88;

constexpr uint32_t SCB_CCR_DC = 1U << 16;
constexpr uint32_t SCB_CCR_IC = 1U << 17;

class Scb : public Peripheral {
public:
    Scb(Board& board, Placement at);

    [[nodiscard]] uint32_t prigroup() const { return (peek(SCB_AIRCR) >> 8) & 0x7U; }
    // The priority byte SHPR1-3 give a configurable system exception (4 to 15).
    [[nodiscard]] uint32_t handler_priority(unsigned exception) const;
    [[nodiscard]] uint32_t vector_table() const { return peek(SCB_VTOR); }
    [[nodiscard]] bool fpu_enabled() const { return (peek(SCB_CPACR) & (0xFU << 20)) == (0xFU << 20); }

private:
    void caches_switched(uint32_t before, uint32_t now);
    [[nodiscard]] bool data_cache_invalidated();
    void instruction_cache_checked();

    Board& board_;
};

}  // namespace vboard
