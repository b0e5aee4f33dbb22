// The nested vectored interrupt controller: set/clear-enable and set/clear-pending registers for
// the device's 155 interrupt lines, and their priority bytes.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t NVIC_ISER0 = 0x000;
constexpr uint32_t NVIC_ICER0 = 0x080;
constexpr uint32_t NVIC_ISPR0 = 0x100;
constexpr uint32_t NVIC_ICPR0 = 0x180;
constexpr uint32_t NVIC_IPR0 = 0x300;
constexpr unsigned NVIC_IRQ_COUNT = 155;

class Nvic : public Peripheral {
public:
    explicit Nvic(Placement at);
    [[nodiscard]] bool enabled(unsigned irq) const { return bit_of(NVIC_ISER0, irq); }
    [[nodiscard]] bool pending(unsigned irq) const { return bit_of(NVIC_ISPR0, irq); }

private:
    [[nodiscard]] bool bit_of(uint32_t first, unsigned irq) const
    {
        return ((peek(first + 4U * (irq / 32U)) >> (irq % 32U)) & 1U) != 0;
    }
    void define_set_clear(const char* set_name, const char* clear_name, uint32_t set_first, uint32_t clear_first);
};

}  // namespace vboard
