// The debug unit: its identity code (device and revision, the revision settable by tests), its
// control register, and the freeze registers that stop peripherals' counters while the core is
// halted. The debugger reaches it through the debug APB as well as the core does on its bus
// (the trace funnel beside it is a model of its own, trace_funnel.hpp). CR and the freeze
// registers are in the debug domain: a system reset (NRST, SYSRESETREQ) keeps them, only a
// power-on clears them.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t DBGMCU_IDCODE = 0x00;
constexpr uint32_t DBGMCU_CR = 0x04;
constexpr uint32_t DBGMCU_APB3FZ1 = 0x34;
constexpr uint32_t DBGMCU_APB1LFZ1 = 0x3C;
constexpr uint32_t DBGMCU_APB2FZ1 = 0x4C;
constexpr uint32_t DBGMCU_APB4FZ1 = 0x54;

constexpr uint16_t DEV_ID_H7A3_LINE = 0x480;
constexpr uint16_t DEV_ID_MASK = 0xFFF;
constexpr uint16_t REV_ID_DEFAULT = 0x1003;  // bits 29:28 = 1

class Dbgmcu : public Peripheral {
public:
    explicit Dbgmcu(Placement at);
    // The device revision (REV_ID, IDCODE bits 31:16), kept across resets.
    void set_revision(uint16_t rev_id);
    // The device id (DEV_ID, IDCODE bits 11:0), kept across resets: a board may present a chip
    // of another line (0x450, an H743) to a tool that checks it.
    void set_device_id(uint16_t dev_id);

private:
    static constexpr std::array<uint32_t, 5> DEBUG_DOMAIN{DBGMCU_CR, DBGMCU_APB3FZ1, DBGMCU_APB1LFZ1, DBGMCU_APB2FZ1,
                                                          DBGMCU_APB4FZ1};
    void on_reset() override;
    // Fixed in the silicon: no reset changes it.
    uint16_t rev_id_ = REV_ID_DEFAULT;
    uint16_t dev_id_ = DEV_ID_H7A3_LINE;
    // The debug domain's registers: a system reset leaves that domain alone.
    std::array<uint32_t, DEBUG_DOMAIN.size()> kept_{};
};

}  // namespace vboard
