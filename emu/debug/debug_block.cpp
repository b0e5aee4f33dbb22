/*
 * Answers a debugger's memory, register, breakpoint and run-control requests for the emulated
 * core. Accesses that touch the private peripheral bus are cut into aligned pieces, each going to
 * the component that owns its address, or to the core target when none does. Writes to DHCSR and
 * DCRSR call back into DebugBlock, which changes the run state or moves a core register through
 * DCRDR. Run state lives both in flags and in the stored DHCSR bits, so halt and resume update the
 * two together. after_slice and after_reset bring in the core's side and may halt it.
 */
#include "emu/debug/debug_block.hpp"

#include <array>
#include <cstring>

#include "emu/debug/debug_registers.hpp"
#include "emu/debug/target_description.hpp"

namespace emu {

namespace {

constexpr uint32_t DHCSR_OFFSET = DHCSR - DEBUG_CONTROL_BASE;
constexpr uint32_t DCRSR_OFFSET = DCRSR - DEBUG_CONTROL_BASE;
constexpr uint32_t DCRDR_OFFSET = DCRDR - DEBUG_CONTROL_BASE;
constexpr uint32_t DEMCR_OFFSET = DEMCR - DEBUG_CONTROL_BASE;
// Four consecutive word registers, DHCSR to DEMCR. DFSR lies outside this range and is a component
// of its own.
constexpr uint32_t DEBUG_CONTROL_SIZE = 0x10;
constexpr uint32_t DFSR_SIZE = 4;
// VC_CORERESET and VC_MMERR..VC_HARDERR, the monitor bits, TRCENA.
constexpr uint32_t DEMCR_WRITABLE = 0x010F07F1;
constexpr uint32_t DCRSR_WRITABLE = DCRSR_REGSEL | DCRSR_REGWNR;

// Where the debug registers live: the private peripheral bus and the core's ROM tables.
constexpr uint32_t PPB_FIRST = 0xE0000000;
constexpr uint32_t PPB_LAST = 0xE00FFFFF;
constexpr uint32_t PART_CORE_ROM_TABLE = 0x4C8;
constexpr uint32_t PART_PPB_ROM_TABLE = 0x4C7;

constexpr unsigned WORD = 4;
constexpr unsigned HALFWORD = 2;
constexpr unsigned BYTE = 1;
constexpr uint32_t THUMB_BIT = 1;
constexpr unsigned SPECIAL_CONTROL_SHIFT = 24;
constexpr unsigned SPECIAL_FAULTMASK_SHIFT = 16;
constexpr unsigned SPECIAL_BASEPRI_SHIFT = 8;
constexpr uint32_t SPECIAL_FIELD = 0xFF;
constexpr unsigned HALF_SHIFT = 32;

// Picks the widest naturally aligned access that still fits. Seven bytes from 0xE000EDF1 become a
// byte at F1, a halfword at F2 and a word at F4. Since each piece is aligned, none straddles two
// word registers.
unsigned access_width(uint32_t address, std::size_t length)
{
    if (address % WORD == 0 && length >= WORD) {
        return WORD;
    }
    if (address % HALFWORD == 0 && length >= HALFWORD) {
        return HALFWORD;
    }
    return BYTE;
}

// True when at least one byte falls in the range: four bytes from 0xDFFFFFFE end at 0xE0000001 and
// count. The zero length is ruled out first, because length - 1 would wrap.
bool in_debug_space(uint32_t address, std::size_t length)
{
    return length != 0 && address <= PPB_LAST && address + length - 1U >= PPB_FIRST;
}

// The GP registers, SP, LR, PC, xPSR, MSP, PSP: their selectors and the target's indices.
std::optional<unsigned> plain_register(unsigned regsel)
{
    // R0 to R12 have the same number as selector and as target index; the others need the mapping
    // below. FPSCR is mapped here too. An empty result sends the callers on to the packed special
    // registers and the S registers.
    if (regsel <= REGSEL_R12) {
        return regsel;
    }
    switch (regsel) {
    case REGSEL_SP:
        return REG_SP;
    case REGSEL_LR:
        return REG_SP + 1;
    case REGSEL_DEBUG_RETURN:
        return REG_PC;
    case REGSEL_XPSR:
        return REG_XPSR;
    case REGSEL_MSP:
        return REG_MSP;
    case REGSEL_PSP:
        return REG_PSP;
    case REGSEL_FPSCR:
        return REG_FPSCR;
    default:
        return std::nullopt;
    }
}

}  // namespace

// The handlers keep a reference to the block, which must outlive this object; as a member of the
// block it does. DCRDR has no handler: it is plain storage that dcrsr_written reads or fills.
DebugControl::DebugControl(DebugBlock& block) : Peripheral("debug control", {DEBUG_CONTROL_BASE, DEBUG_CONTROL_SIZE})
{
    // Nothing is writable directly, so a write takes effect through dhcsr_written, which needs the
    // raw value to check the key.
    vboard::Register& dhcsr = define("DHCSR", DHCSR_OFFSET, 0, 0);
    dhcsr.on_read = [&block](uint32_t stored) { return block.dhcsr_read(stored); };
    dhcsr.on_write = [&block](uint32_t before, uint32_t, uint32_t written) { block.dhcsr_written(before, written); };
    define("DCRSR", DCRSR_OFFSET, 0, DCRSR_WRITABLE).on_write = [&block](uint32_t, uint32_t now, uint32_t) {
        block.dcrsr_written(now);
    };
    define("DCRDR", DCRDR_OFFSET, 0);
    vboard::Register& demcr = define("DEMCR", DEMCR_OFFSET, 0, DEMCR_WRITABLE);
    demcr.on_read = [&block](uint32_t stored) { return block.demcr_read(stored); };
    demcr.on_write = [&block](uint32_t, uint32_t now, uint32_t) { block.demcr_written(now); };
}

DebugFaultStatus::DebugFaultStatus() : Peripheral("DFSR", {DFSR, DFSR_SIZE})
{
    // A written 1 clears its bit and a written 0 leaves it: with 0x3 stored, writing 0x1 leaves
    // 0x2.
    define("DFSR", 0, 0, 0).on_write = [this](uint32_t before, uint32_t, uint32_t written) {
        poke(0, before & ~(written & DFSR_BITS));
    };
}

// control_ receives the block while the other members are still unbuilt, which works because its
// constructor only stores the reference in handlers. The core ROM table points to the PPB table,
// which in turn lists the SCS, DWT and FPB.
DebugBlock::DebugBlock(CoreTarget& target)
    : target_(target),
      control_(*this),
      fpb_(target),
      dwt_(target),
      core_rom_("core ROM table", CORE_ROM_TABLE, PART_CORE_ROM_TABLE, {PPB_ROM_TABLE}),
      ppb_rom_("PPB ROM table", PPB_ROM_TABLE, PART_PPB_ROM_TABLE, {SCS_BASE, DWT_BASE, FPB_BASE})
{
}

vboard::Peripheral* DebugBlock::component_at(uint32_t address)
{
    const std::array<vboard::Peripheral*, 7> components{&control_,  &fault_status_, &fpb_,    &dwt_,
                                                        &features_, &core_rom_,     &ppb_rom_};
    for (vboard::Peripheral* c : components) {
        // Testing the lower bound first keeps the subtraction from wrapping, and comparing the
        // offset with the size avoids computing base + size.
        if (address >= c->base() && address - c->base() < c->size()) {
            return c;
        }
    }
    return nullptr;
}

bool DebugBlock::read_word(uint32_t address, unsigned width, uint32_t& value)
{
    if (vboard::Peripheral* c = component_at(address)) {
        try {
            value = c->bus_read(address - c->base(), width);
            return true;
        } catch (const vboard::BusFault&) {
            return false;
        }
    }
    std::array<uint8_t, WORD> bytes{};
    if (!target_.read_memory(address, std::span(bytes.data(), width))) {
        return false;
    }
    // A narrow read fills only the low bytes, so the upper ones must be zero beforehand.
    value = 0;
    std::memcpy(&value, bytes.data(), width);
    return true;
}

bool DebugBlock::write_word(uint32_t address, unsigned width, uint32_t value)
{
    if (vboard::Peripheral* c = component_at(address)) {
        try {
            c->bus_write(address - c->base(), width, value);
            return true;
        } catch (const vboard::BusFault&) {
            return false;
        }
    }
    std::array<uint8_t, WORD> bytes{};
    std::memcpy(bytes.data(), &value, width);
    return target_.write_memory(address, std::span<const uint8_t>(bytes.data(), width));
}

bool DebugBlock::read_memory(uint32_t address, std::span<uint8_t> bytes)
{
    if (!in_debug_space(address, bytes.size())) {
        return target_.read_memory(address, bytes);
    }
    // A failure part way returns false with the earlier pieces already copied into the buffer.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto here = address + static_cast<uint32_t>(at);
        const unsigned width = access_width(here, bytes.size() - at);
        uint32_t value = 0;
        if (!read_word(here, width, value)) {
            return false;
        }
        std::memcpy(bytes.data() + at, &value, width);
        at += width;
    }
    return true;
}

bool DebugBlock::write_memory(uint32_t address, std::span<const uint8_t> bytes)
{
    if (!in_debug_space(address, bytes.size())) {
        return target_.write_memory(address, bytes);
    }
    // Pieces written before a failure stay written; nothing is rolled back.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto here = address + static_cast<uint32_t>(at);
        const unsigned width = access_width(here, bytes.size() - at);
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, width);
        if (!write_word(here, width, value)) {
            return false;
        }
        at += width;
    }
    return true;
}

void DebugBlock::write_register(unsigned index, uint64_t value)
{
    // The PC's bit 0 selects the Thumb state the core is always in; the PC itself has it clear.
    if (index == REG_PC) {
        value &= ~uint64_t{THUMB_BIT};
    }
    target_.write_register(index, value);
}

bool DebugBlock::insert_point(PointKind kind, uint32_t address, uint32_t length)
{
    // remove_point must route each kind to the same unit, or a comparator taken here would never
    // be released.
    switch (kind) {
    case PointKind::software_break:
        return target_.insert_point(kind, address, length);
    case PointKind::hardware_break:
        return fpb_.take(address);
    default:
        return dwt_.take(kind, address, length);
    }
}

bool DebugBlock::remove_point(PointKind kind, uint32_t address, uint32_t length)
{
    switch (kind) {
    case PointKind::software_break:
        return target_.remove_point(kind, address, length);
    case PointKind::hardware_break:
        return fpb_.release(address);
    default:
        return dwt_.release(kind, address, length);
    }
}

// Shares its selector decoding with write_core_register, so the two must change together.
std::optional<uint32_t> DebugBlock::read_core_register(unsigned regsel) const
{
    if (const auto index = plain_register(regsel)) {
        return static_cast<uint32_t>(target_.read_register(*index));
    }
    if (regsel == REGSEL_SPECIAL) {
        auto field = [this](unsigned index) {
            return static_cast<uint32_t>(target_.read_register(index)) & SPECIAL_FIELD;
        };
        // One byte per register, CONTROL at the top: CONTROL 2, FAULTMASK 0, BASEPRI 0x40 and
        // PRIMASK 1 read as 0x02004001.
        return field(REG_CONTROL) << SPECIAL_CONTROL_SHIFT | field(REG_FAULTMASK) << SPECIAL_FAULTMASK_SHIFT |
               field(REG_BASEPRI) << SPECIAL_BASEPRI_SHIFT | field(REG_PRIMASK);
    }
    if (regsel >= REGSEL_S0 && regsel <= REGSEL_S31) {
        const unsigned s = regsel - REGSEL_S0;
        // Two S registers share one D register, the even one in the low half: S5 is the high half
        // of D2.
        const uint64_t d = target_.read_register(REG_D0 + s / 2);
        return static_cast<uint32_t>(s % 2 == 0 ? d : d >> HALF_SHIFT);
    }
    return std::nullopt;
}

bool DebugBlock::write_core_register(unsigned regsel, uint32_t value)
{
    if (const auto index = plain_register(regsel)) {
        // Goes through the block's own write_register so that a PC written through DCRSR loses its
        // Thumb bit as well.
        write_register(*index, value);
        return true;
    }
    if (regsel == REGSEL_SPECIAL) {
        target_.write_register(REG_CONTROL, (value >> SPECIAL_CONTROL_SHIFT) & SPECIAL_FIELD);
        target_.write_register(REG_FAULTMASK, (value >> SPECIAL_FAULTMASK_SHIFT) & SPECIAL_FIELD);
        target_.write_register(REG_BASEPRI, (value >> SPECIAL_BASEPRI_SHIFT) & SPECIAL_FIELD);
        target_.write_register(REG_PRIMASK, value & SPECIAL_FIELD);
        return true;
    }
    if (regsel >= REGSEL_S0 && regsel <= REGSEL_S31) {
        const unsigned s = regsel - REGSEL_S0;
        const unsigned index = REG_D0 + s / 2;
        // The target takes whole D registers, so the other half is read and put back: writing S5
        // keeps the low half of D2, which is S4.
        const uint64_t d = target_.read_register(index);
        const uint64_t low = s % 2 == 0 ? value : static_cast<uint32_t>(d);
        const uint64_t high = s % 2 == 0 ? d >> HALF_SHIFT : value;
        target_.write_register(index, high << HALF_SHIFT | low);
        return true;
    }
    return false;
}

bool DebugBlock::debug_enabled() const { return (control_.peek(DHCSR_OFFSET) & C_DEBUGEN) != 0; }

bool DebugBlock::masks_interrupts() const { return debug_enabled() && (control_.peek(DHCSR_OFFSET) & C_MASKINTS) != 0; }

// The reason is added to the DFSR bits already there, so reasons pile up until the debugger clears
// them.
void DebugBlock::halt(uint32_t why)
{
    halted_ = true;
    stepping_ = false;
    note_fault_status(why);
    control_.poke(DHCSR_OFFSET, control_.peek(DHCSR_OFFSET) | C_HALT);
}

void DebugBlock::resume(bool step)
{
    halted_ = false;
    stepping_ = step;
    // Only the halt and step bits are replaced; C_DEBUGEN and C_MASKINTS carry over into the run.
    const uint32_t control = control_.peek(DHCSR_OFFSET) & ~(C_HALT | C_STEP);
    control_.poke(DHCSR_OFFSET, control | (step ? C_STEP : 0));
}

void DebugBlock::lock_up()
{
    locked_up_ = true;
    // A core that is already halted keeps its recorded reason and only gains the lockup flag.
    if (!halted_) {
        halt(DFSR_HALTED);
    }
}

void DebugBlock::enable_debug(bool on)
{
    const uint32_t control = control_.peek(DHCSR_OFFSET);
    control_.poke(DHCSR_OFFSET, on ? control | C_DEBUGEN : control & ~DHCSR_CONTROL_BITS);
}

void DebugBlock::note_fault_status(uint32_t bits) { fault_status_.poke(0, fault_status_.peek(0) | bits); }

uint32_t DebugBlock::dhcsr_read(uint32_t stored)
{
    // S_REGRDY is always set because a DCRSR write finishes its transfer before it returns, so a
    // debugger polling for it never waits.
    uint32_t value = (stored & DHCSR_CONTROL_BITS) | S_REGRDY;
    value |= halted_ ? S_HALT : 0;
    value |= locked_up_ ? S_LOCKUP : 0;
    // S_SLEEP stays clear: the emulated core runs through WFI and WFE without sleeping.
    // The two sticky bits clear when DHCSR is read.
    value |= retired_since_read_ ? S_RETIRE_ST : 0;
    value |= reset_since_read_ ? S_RESET_ST : 0;
    retired_since_read_ = false;
    reset_since_read_ = false;
    return value;
}

void DebugBlock::dhcsr_written(uint32_t before, uint32_t written)
{
    if ((written & DHCSR_KEY_MASK) != DHCSR_KEY) {
        control_.poke(DHCSR_OFFSET, before);  // the core ignores a write without the key
        return;
    }
    const uint32_t control = written & DHCSR_CONTROL_BITS;
    control_.poke(DHCSR_OFFSET, control);
    if ((control & C_DEBUGEN) == 0) {
        // Halting debug off: C_HALT and C_STEP mean nothing, a halted core runs on.
        control_.poke(DHCSR_OFFSET, 0);
        if (halted_) {
            resume(false);
        }
        return;
    }
    if ((control & C_HALT) != 0) {
        // Repeating C_HALT on a halted core must not note DFSR_HALTED again after the debugger has
        // cleared it.
        if (!halted_) {
            halt(DFSR_HALTED);
        }
    } else if (halted_) {
        // Only a halted core can be resumed or stepped: C_STEP written while it runs is stored but
        // starts no step. C_HALT wins when both are set.
        resume((control & C_STEP) != 0);
    }
}

uint32_t DebugBlock::demcr_read(uint32_t stored)
{
    // The board's model holds DEMCR at its offset 0. Its value is copied into the local register,
    // which serves alone when the board has no model there.
    const vboard::Peripheral* core_side = target_.board().model_at(DEMCR);
    if (core_side == nullptr) {
        return stored;
    }
    const uint32_t value = core_side->peek(0);
    control_.poke(DEMCR_OFFSET, value);
    return value;
}

void DebugBlock::demcr_written(uint32_t value)
{
    if (vboard::Peripheral* core_side = target_.board().model_at(DEMCR)) {
        core_side->bus_write(0, WORD, value);
    }
}

void DebugBlock::dcrsr_written(uint32_t value)
{
    const unsigned regsel = value & DCRSR_REGSEL;
    if ((value & DCRSR_REGWNR) != 0) {
        // The debugger must fill DCRDR before it writes DCRSR. For a read the order is reversed,
        // and an unknown selector leaves DCRDR as it was.
        write_core_register(regsel, control_.peek(DCRDR_OFFSET));
    } else if (const auto read = read_core_register(regsel)) {
        control_.poke(DCRDR_OFFSET, *read);
    }
}

std::optional<uint32_t> DebugBlock::after_slice(const Slice& slice)
{
    // Taken after every slice, even when empty, so last_hit never shows a point from an earlier
    // slice.
    hit_ = target_.take_hit();
    if (slice.retired != 0) {
        retired_since_read_ = true;
    }
    std::optional<uint32_t> why;
    // A point outranks the end of a step: a step that trips a watchpoint reports DFSR_DWTTRAP, not
    // DFSR_HALTED. Without C_DEBUGEN a BKPT instruction does not halt here.
    if (hit_) {
        if (is_watch(hit_->kind)) {
            dwt_.matched(hit_->address);
        }
        why = is_watch(hit_->kind) ? DFSR_DWTTRAP : DFSR_BKPT;
    } else if (slice.end == SliceEnd::breakpoint && debug_enabled()) {
        why = DFSR_BKPT;
    } else if (stepping_) {
        // A step ends with its slice, whatever the count retired, so the caller must limit that
        // slice to one instruction.
        why = DFSR_HALTED;
    }
    if (why) {
        halt(*why);
    }
    return why;
}

void DebugBlock::after_reset()
{
    reset_since_read_ = true;
    locked_up_ = false;
    // The old halt is dropped before the vector catch is tested. resume leaves C_DEBUGEN set, so
    // the test below still sees it, and DEMCR is read afresh from the board.
    if (halted_) {
        resume(false);
    }
    stepping_ = false;
    if (debug_enabled() && (demcr_read(control_.peek(DEMCR_OFFSET)) & VC_CORERESET) != 0) {
        halt(DFSR_VCATCH);
    }
}

}  // namespace emu
