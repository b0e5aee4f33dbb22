/*
 * Answers a debugger's accesses to the debug port and to the two memory access ports. A transfer
 * through AP_DRW or a banked data register becomes a one-word access at an address taken from the
 * port's tar, so AP_TAR has to be written first. read_memory and write_memory then choose the
 * route: the core's bus goes to the debug block, while the debug APB goes to its own ROM table or,
 * with the address shifted, to the debug block too. Failure is reported as false or an empty
 * optional, and a bus fault from the ROM table is turned into false here.
 */
#include "emu/debug/access_ports.hpp"

#include <array>
#include <cstring>

#include "emu/debug/debug_registers.hpp"

namespace emu {

namespace {

constexpr uint32_t PART_DEBUG_APB_ROM_TABLE = 0x000;
constexpr uint32_t CSW_RESET = CSW_DEVICE_ENABLED | CSW_SIZE_WORD;
constexpr unsigned WORD = 4;
// Clears the low four bits: the banked data registers address the four words of the 16-byte block
// that holds tar.
constexpr uint32_t BANKED_DATA_MASK = 0xFFFFFFF0U;
// The debug APB's view of the components the core reaches at DBGMCU_ON_CORE_BUS.
constexpr uint32_t DEBUG_APB_TO_CORE_BUS = DEBUG_APB_DBGMCU - DBGMCU_ON_CORE_BUS;

}  // namespace

// Each port's base names the ROM table where a debugger starts its walk, with the present and
// format bits set in the low end of the word.
AccessPorts::AccessPorts(DebugBlock& block)
    : block_(block),
      debug_apb_rom_("debug APB ROM table", DEBUG_APB_ROM_TABLE, PART_DEBUG_APB_ROM_TABLE, {DEBUG_APB_DBGMCU}),
      core_bus_{IDR_AHB_AP, CORE_ROM_TABLE | BASE_PRESENT_FORMAT, CSW_RESET, 0},
      debug_apb_{IDR_APB_AP, DEBUG_APB_ROM_TABLE | BASE_PRESENT_FORMAT, CSW_RESET, 0}
{
}

AccessPorts::MemAp* AccessPorts::mem_ap(unsigned ap)
{
    switch (ap) {
    case AP_CORE_BUS:
        return &core_bus_;
    case AP_DEBUG_APB:
        return &debug_apb_;
    default:
        return nullptr;
    }
}

bool AccessPorts::read_memory(unsigned ap, uint32_t address, std::span<uint8_t> bytes)
{
    switch (ap) {
    case AP_CORE_BUS:
        return block_.read_memory(address, bytes);
    case AP_DEBUG_APB:
        return read_debug_apb(address, bytes);
    default:
        return false;
    }
}

bool AccessPorts::write_memory(unsigned ap, uint32_t address, std::span<const uint8_t> bytes)
{
    switch (ap) {
    case AP_CORE_BUS:
        return block_.write_memory(address, bytes);
    case AP_DEBUG_APB:
        return write_debug_apb(address, bytes);
    default:
        return false;
    }
}

bool AccessPorts::read_debug_apb(uint32_t address, std::span<uint8_t> bytes)
{
    // Summed in 64 bits, so that a range running past the top of the address space does not wrap
    // to a small end and pass the checks below.
    const uint64_t end = uint64_t{address} + bytes.size();
    if (address >= DEBUG_APB_DBGMCU && end <= DEBUG_APB_END) {
        // Keeps the offset and swaps the base: DEBUG_APB_DBGMCU itself becomes DBGMCU_ON_CORE_BUS.
        return block_.read_memory(address - DEBUG_APB_TO_CORE_BUS, bytes);
    }
    // The ROM table takes aligned whole words only. A range that starts in the table and runs on
    // into DBGMCU fits neither branch and fails as a whole.
    if (address < DEBUG_APB_ROM_TABLE || end > DEBUG_APB_DBGMCU || address % WORD != 0 || bytes.size() % WORD != 0) {
        return false;
    }
    try {
        for (std::size_t at = 0; at < bytes.size(); at += WORD) {
            const uint32_t value =
                debug_apb_rom_.bus_read(address + static_cast<uint32_t>(at) - DEBUG_APB_ROM_TABLE, WORD);
            std::memcpy(bytes.data() + at, &value, WORD);
        }
    } catch (const vboard::BusFault&) {
        // Words copied before the fault stay in the caller's buffer, so its contents mean nothing
        // after false.
        return false;
    }
    return true;
}

bool AccessPorts::write_debug_apb(uint32_t address, std::span<const uint8_t> bytes)
{
    const uint64_t end = uint64_t{address} + bytes.size();
    if (address >= DEBUG_APB_DBGMCU && end <= DEBUG_APB_END) {
        return block_.write_memory(address - DEBUG_APB_TO_CORE_BUS, bytes);
    }
    return false;  // the ROM table is read-only
}

std::optional<uint32_t> AccessPorts::read_dap_register(uint16_t port, uint16_t reg)
{
    if (port == DAP_PORT_DP) {
        switch (reg) {
        case DP_DPIDR:
            return DPIDR_SW_DP_V2;
        case DP_CTRL_STAT: {
            // The power domains come up as soon as they are asked for.
            const uint32_t requests = ctrl_stat_ & (CSYSPWRUPREQ | CDBGPWRUPREQ);
            // The acknowledge bits are worked out at each read and not stored: with both requests
            // set, 0x50000000 reads back as 0xF0000000.
            return ctrl_stat_ | (requests << PWRUP_ACK_SHIFT);
        }
        case DP_SELECT:
            return select_;
        case DP_RDBUFF:
            // An access port read returns its value at once, so no earlier result waits here.
            return 0;
        default:
            return std::nullopt;
        }
    }
    MemAp* ap = mem_ap(port);
    if (ap == nullptr) {
        // No access port there: its IDR reads 0, which is how a debugger finds the ports.
        return reg == AP_IDR ? std::optional<uint32_t>(0) : std::nullopt;
    }
    switch (reg) {
    case AP_CSW:
        return ap->csw;
    case AP_TAR:
        return ap->tar;
    case AP_CFG:
        return 0;
    case AP_BASE:
        return ap->base;
    case AP_IDR:
        return ap->idr;
    default:
        break;
    }
    if (reg == AP_DRW || (reg >= AP_BD0 && reg <= AP_BD3)) {
        // With tar at 0x20000008, AP_DRW reads 0x20000008, while register 0x14 reads 0x20000000 +
        // 4, whatever the low four bits of tar are.
        const uint32_t address = reg == AP_DRW ? ap->tar : (ap->tar & BANKED_DATA_MASK) + (reg - AP_BD0);
        std::array<uint8_t, WORD> bytes{};
        if (!read_memory(port, address, bytes)) {
            return std::nullopt;
        }
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), WORD);
        return value;
    }
    return std::nullopt;
}

bool AccessPorts::write_dap_register(uint16_t port, uint16_t reg, uint32_t value)
{
    if (port == DAP_PORT_DP) {
        switch (reg) {
        case DP_CTRL_STAT:
            ctrl_stat_ = value;
            return true;
        case DP_SELECT:
            select_ = value;
            return true;
        case DP_DPIDR:
            return true;  // ABORT on write
        default:
            return false;
        }
    }
    MemAp* ap = mem_ap(port);
    if (ap == nullptr) {
        return false;
    }
    switch (reg) {
    case AP_CSW:
        // The enabled bit is forced on, so a debugger that writes the register back without it
        // still finds the port usable.
        ap->csw = value | CSW_DEVICE_ENABLED;
        return true;
    case AP_TAR:
        ap->tar = value;
        return true;
    default:
        break;
    }
    if (reg == AP_DRW || (reg >= AP_BD0 && reg <= AP_BD3)) {
        // Same address rule as for reads; the two must stay alike, or a debugger would read back
        // another word than it wrote.
        const uint32_t address = reg == AP_DRW ? ap->tar : (ap->tar & BANKED_DATA_MASK) + (reg - AP_BD0);
        std::array<uint8_t, WORD> bytes{};
        std::memcpy(bytes.data(), &value, WORD);
        return write_memory(port, address, bytes);
    }
    return false;
}

}  // namespace emu
