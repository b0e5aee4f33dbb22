// The chip's debug port and access ports as a debugger sees them: AP0 the core's bus (the debug
// block and everything the core reaches), AP2 the debug APB (its ROM table, DBGMCU and the trace
// funnel). An address nothing answers, or an access port the chip does not have, is a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "emu/debug/debug_block.hpp"
#include "emu/debug/identification.hpp"

namespace emu {

constexpr unsigned AP_CORE_BUS = 0;
constexpr unsigned AP_DEBUG_APB = 2;
constexpr uint16_t DAP_PORT_DP = 0xFFFF;

constexpr uint32_t DPIDR_SW_DP_V2 = 0x6BA02477;
constexpr uint32_t IDR_AHB_AP = 0x84770001;
constexpr uint32_t IDR_APB_AP = 0x54770002;

// DP registers.
constexpr uint16_t DP_DPIDR = 0x0;
constexpr uint16_t DP_CTRL_STAT = 0x4;
constexpr uint16_t DP_SELECT = 0x8;
constexpr uint16_t DP_RDBUFF = 0xC;
constexpr uint32_t CSYSPWRUPREQ = 1U << 30;
constexpr uint32_t CDBGPWRUPREQ = 1U << 28;
constexpr unsigned PWRUP_ACK_SHIFT = 1;  // each ACK sits one bit above its REQ

// MEM-AP registers.
constexpr uint16_t AP_CSW = 0x00;
constexpr uint16_t AP_TAR = 0x04;
constexpr uint16_t AP_DRW = 0x0C;
constexpr uint16_t AP_BD0 = 0x10;
constexpr uint16_t AP_BD3 = 0x1C;
constexpr uint16_t AP_CFG = 0xF4;
constexpr uint16_t AP_BASE = 0xF8;
constexpr uint16_t AP_IDR = 0xFC;
constexpr uint32_t CSW_DEVICE_ENABLED = 1U << 6;
constexpr uint32_t CSW_SIZE_WORD = 2;
constexpr uint32_t BASE_PRESENT_FORMAT = 0x3;

class AccessPorts {
public:
    explicit AccessPorts(DebugBlock& block);

    bool read_memory(unsigned ap, uint32_t address, std::span<uint8_t> bytes);
    bool write_memory(unsigned ap, uint32_t address, std::span<const uint8_t> bytes);
    // A DP register (`port` DAP_PORT_DP) or an AP register; empty when there is none.
    std::optional<uint32_t> read_dap_register(uint16_t port, uint16_t reg);
    bool write_dap_register(uint16_t port, uint16_t reg, uint32_t value);

private:
    struct MemAp {
        uint32_t idr;
        uint32_t base;
        uint32_t csw;
        uint32_t tar;
    };
    MemAp* mem_ap(unsigned ap);
    bool read_debug_apb(uint32_t address, std::span<uint8_t> bytes);
    bool write_debug_apb(uint32_t address, std::span<const uint8_t> bytes);

    DebugBlock& block_;
    RomTable debug_apb_rom_;
    MemAp core_bus_;
    MemAp debug_apb_;
    uint32_t ctrl_stat_ = 0;
    uint32_t select_ = 0;
};

}  // namespace emu
