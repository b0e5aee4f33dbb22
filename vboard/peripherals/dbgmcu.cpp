#include "vboard/peripherals/dbgmcu.hpp"

namespace vboard {

namespace {

constexpr unsigned REV_ID_SHIFT = 16;

}  // namespace

Dbgmcu::Dbgmcu() : Peripheral("DBGMCU", DBGMCU_BASE, 0x1000)
{
    define_read_only("IDCODE", DBGMCU_IDCODE, 0);
    define("CR", DBGMCU_CR, 0);
    on_reset();
}

void Dbgmcu::set_revision(uint16_t rev_id)
{
    rev_id_ = rev_id;
    on_reset();
}

void Dbgmcu::on_reset() { poke(DBGMCU_IDCODE, (static_cast<uint32_t>(rev_id_) << REV_ID_SHIFT) | DEV_ID_H7A3_LINE); }

}  // namespace vboard
