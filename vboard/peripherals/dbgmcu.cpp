#include "vboard/peripherals/dbgmcu.hpp"

namespace vboard {

namespace {

constexpr unsigned REV_ID_SHIFT = 16;
// Low-power debug in each domain (DBGSLEEP, DBGSTOP, DBGSTBY), the trace clock and the D1/D3
// debug clocks.
constexpr uint32_t CR_WRITABLE = 0x0070003F;
// The peripherals each freeze register can stop on this line.
constexpr uint32_t APB3FZ1_WRITABLE = 0x00000040;   // WWDG1
constexpr uint32_t APB1LFZ1_WRITABLE = 0x00E00BFF;  // TIM2-7, TIM12-14, LPTIM1, WWDG2, I2C1-3
constexpr uint32_t APB2FZ1_WRITABLE = 0x000700C3;   // TIM1, TIM8, TIM15-17
constexpr uint32_t APB4FZ1_WRITABLE = 0x000C3E80;   // I2C4, LPTIM2-5, RTC, IWDG1-2

}  // namespace

Dbgmcu::Dbgmcu(Placement at) : Peripheral("DBGMCU", at)
{
    define_read_only("IDCODE", DBGMCU_IDCODE, 0);
    define("CR", DBGMCU_CR, 0, CR_WRITABLE);
    define("APB3FZ1", DBGMCU_APB3FZ1, 0, APB3FZ1_WRITABLE);
    define("APB1LFZ1", DBGMCU_APB1LFZ1, 0, APB1LFZ1_WRITABLE);
    define("APB2FZ1", DBGMCU_APB2FZ1, 0, APB2FZ1_WRITABLE);
    define("APB4FZ1", DBGMCU_APB4FZ1, 0, APB4FZ1_WRITABLE);
    for (std::size_t i = 0; i < DEBUG_DOMAIN.size(); ++i) {
        reg(DEBUG_DOMAIN.at(i)).on_write = [this, i](uint32_t, uint32_t now, uint32_t) { kept_.at(i) = now; };
    }
    on_reset();
}

void Dbgmcu::set_revision(uint16_t rev_id)
{
    rev_id_ = rev_id;
    on_reset();
}

void Dbgmcu::set_device_id(uint16_t dev_id)
{
    dev_id_ = dev_id & DEV_ID_MASK;
    on_reset();
}

void Dbgmcu::on_reset()
{
    poke(DBGMCU_IDCODE, (static_cast<uint32_t>(rev_id_) << REV_ID_SHIFT) | dev_id_);
    for (std::size_t i = 0; i < DEBUG_DOMAIN.size(); ++i) {
        poke(DEBUG_DOMAIN.at(i), kept_.at(i));
    }
}

}  // namespace vboard
