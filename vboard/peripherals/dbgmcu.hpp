// The debug unit's identity code: device and revision, the revision settable by tests.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t DBGMCU_BASE = 0x5C001000;
constexpr uint32_t DBGMCU_IDCODE = 0x00;
constexpr uint32_t DBGMCU_CR = 0x04;

constexpr uint32_t DEV_ID_H7A3_LINE = 0x480;
constexpr uint16_t REV_ID_DEFAULT = 0x1003;  // bits 29:28 = 1

class Dbgmcu : public Peripheral {
public:
    Dbgmcu();
    // The device revision (REV_ID, IDCODE bits 31:16), kept across resets.
    void set_revision(uint16_t rev_id);

private:
    void on_reset() override;
    uint16_t rev_id_ = REV_ID_DEFAULT;
};

}  // namespace vboard
