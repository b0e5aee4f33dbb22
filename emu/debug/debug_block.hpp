// The Cortex-M7's debug block as a debugger sees it through the core's bus: halting debug
// (DHCSR with its key, register transfer through DCRSR/DCRDR, DEMCR's reset vector catch, the
// fault status in DFSR), the breakpoint and watchpoint units, the FPU's feature registers and the
// core's ROM tables. The GDB server and the ST-LINK endpoint both drive the core through it.
//
// The block's state is in the debug domain: a system reset (NRST, SYSRESETREQ) leaves it as it
// is, and with C_DEBUGEN and VC_CORERESET the core halts before its first instruction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "emu/core/core.hpp"
#include "emu/debug/core_target.hpp"
#include "emu/debug/debug_target.hpp"
#include "emu/debug/dwt.hpp"
#include "emu/debug/fpb.hpp"
#include "emu/debug/identification.hpp"

namespace emu {

class DebugBlock;

// DHCSR, DCRSR, DCRDR, DEMCR (the board's, which the core reaches as well).
class DebugControl : public vboard::Peripheral {
public:
    explicit DebugControl(DebugBlock& block);
};

// DFSR: why the core halted, each bit cleared by writing it as 1.
class DebugFaultStatus : public vboard::Peripheral {
public:
    DebugFaultStatus();
};

class DebugBlock : public DebugTarget {
public:
    explicit DebugBlock(CoreTarget& target);

    // The debugger's memory map through the core's bus: the debug registers answer here, the
    // rest is the core's. False when any byte cannot be reached.
    bool read_memory(uint32_t address, std::span<uint8_t> bytes) override;
    bool write_memory(uint32_t address, std::span<const uint8_t> bytes) override;
    [[nodiscard]] uint64_t read_register(unsigned index) const override { return target_.read_register(index); }
    void write_register(unsigned index, uint64_t value) override;
    // A hardware breakpoint takes one of the FPB's comparators and a watchpoint one of the DWT's,
    // so that every debugger sees them there and no more are set than the units report; a
    // software breakpoint is the core's own, as a BKPT written into the code would be.
    bool insert_point(PointKind kind, uint32_t address, uint32_t length) override;
    bool remove_point(PointKind kind, uint32_t address, uint32_t length) override;
    void reset() override { target_.reset(); }
    [[nodiscard]] vboard::Picoseconds now() const override { return target_.now(); }

    // A core register by its DCRSR selector; empty for a selector the core does not have.
    [[nodiscard]] std::optional<uint32_t> read_core_register(unsigned regsel) const;
    bool write_core_register(unsigned regsel, uint32_t value);

    // Run control.
    [[nodiscard]] bool halted() const { return halted_; }
    [[nodiscard]] bool stepping() const { return stepping_; }
    [[nodiscard]] bool debug_enabled() const;
    [[nodiscard]] bool masks_interrupts() const;
    // Enters debug state (DHCSR.C_HALT and S_HALT) with `why` in DFSR.
    void halt(uint32_t why);
    // Leaves it: the core runs, or runs one instruction and halts again.
    void resume(bool step);
    // The core locked up (a fault it cannot take): S_LOCKUP, and halted there, as OpenOCD halts a
    // locked-up core at its next poll. The next system reset ends it.
    void lock_up();
    [[nodiscard]] bool locked_up() const { return locked_up_; }
    // C_DEBUGEN, as a debugger that takes the core sets it.
    void enable_debug(bool on);

    // The core's side. After a slice: the DFSR bits of a halt it ended in (a breakpoint, a
    // watchpoint, a BKPT instruction while debugging, the end of a step).
    std::optional<uint32_t> after_slice(const Slice& slice);
    // The breakpoint or watchpoint that stopped the last slice, if one did.
    [[nodiscard]] const std::optional<Hit>& last_hit() const { return hit_; }
    // After every system reset: S_RESET_ST, and the reset vector catch.
    void after_reset();

    // For the registers' behaviour.
    uint32_t dhcsr_read(uint32_t stored);
    // DEMCR is the core's as well: the debugger reads and writes the board's register.
    uint32_t demcr_read(uint32_t stored);
    void demcr_written(uint32_t value);
    void dhcsr_written(uint32_t before, uint32_t written);
    void dcrsr_written(uint32_t value);
    void note_fault_status(uint32_t bits);

private:
    vboard::Peripheral* component_at(uint32_t address);
    bool read_word(uint32_t address, unsigned width, uint32_t& value);
    bool write_word(uint32_t address, unsigned width, uint32_t value);

    CoreTarget& target_;
    DebugControl control_;
    DebugFaultStatus fault_status_;
    Fpb fpb_;
    Dwt dwt_;
    FeatureRegisters features_;
    RomTable core_rom_;
    RomTable ppb_rom_;
    bool halted_ = false;
    bool stepping_ = false;
    bool retired_since_read_ = false;
    bool reset_since_read_ = false;
    bool locked_up_ = false;
    std::optional<Hit> hit_;
};

}  // namespace emu
