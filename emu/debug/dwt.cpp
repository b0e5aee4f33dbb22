/*
 * Keeps the watchpoints on the core in step with the comparator registers, which hold the
 * requested state. A register write reaches follow_comparators through on_write, while take and
 * release poke the registers and then call it themselves. It decodes the registers with wanted,
 * updates the target, and records in set_ only the watches the target accepted. comparator_for,
 * release and matched look at set_, so a refused comparator does not count as a watchpoint even
 * while its FUNCTION register asks for one.
 */
#include "emu/debug/dwt.hpp"

#include <algorithm>

#include "emu/debug/debug_registers.hpp"
#include "vboard/cortex_m7/dwt.hpp"

namespace emu {

namespace {

constexpr uint32_t PART_DWT = 0x002;
// MATCHED is left out, so a debugger's write cannot set it.
constexpr uint32_t DWT_FUNCTION_WRITABLE = DWT_FUNCTION_KIND;
// The widest range one comparator watches here: larger masks are kept but not watched.
constexpr uint32_t MAX_MASK = 15;

// Each comparator's registers lie one stride apart: for n = 2, COMP is at 0x040, MASK at 0x044 and
// FUNCTION at 0x048.
uint32_t comp(unsigned n) { return DWT_COMP0 + n * DWT_COMPARATOR_STRIDE; }
uint32_t mask(unsigned n) { return DWT_MASK0 + n * DWT_COMPARATOR_STRIDE; }
uint32_t function(unsigned n) { return DWT_FUNCTION0 + n * DWT_COMPARATOR_STRIDE; }
constexpr uint32_t FUNCTION_DISABLED = 0;

// Breakpoint kinds have no function here, which makes take refuse them.
std::optional<uint32_t> function_of(PointKind kind)
{
    switch (kind) {
    case PointKind::read_watch:
        return DWT_FUNCTION_READ;
    case PointKind::write_watch:
        return DWT_FUNCTION_WRITE;
    case PointKind::access_watch:
        return DWT_FUNCTION_ACCESS;
    default:
        return std::nullopt;
    }
}

// The mask that makes one comparator cover exactly the range, if one does.
std::optional<uint32_t> mask_covering(uint32_t address, uint32_t length)
{
    // Length 8 at 0x20000010 gives 3, but at 0x20000014 it gives nothing because the address is
    // not aligned. Lengths 0 and 6 equal no power of two and fall through, so the modulo never
    // divides by zero.
    for (uint32_t ignored = 0; ignored <= MAX_MASK; ++ignored) {
        if (length == 1U << ignored) {
            return address % length == 0 ? std::optional<uint32_t>(ignored) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

Dwt::Dwt(CoreTarget& target) : CoreSightComponent("DWT", DWT_BASE), target_(target)
{
    // The cycle counter is the core's (the board's DWT): the debugger's writes pass its lock.
    auto* core_side = dynamic_cast<vboard::Dwt*>(target.board().model_at(DWT_BASE));
    vboard::Register& ctrl =
        define("DWT_CTRL", DWT_CTRL, DWT_COMPARATORS << DWT_CTRL_NUMCOMP_SHIFT, vboard::DWT_CTRL_CYCCNTENA);
    vboard::Register& cyccnt = define("DWT_CYCCNT", DWT_CYCCNT, 0);
    // Without a core-side model the two registers stay plain stored values. The hooks keep this
    // raw pointer, so the board's model must outlive this component.
    if (core_side != nullptr) {
        ctrl.on_read = [core_side](uint32_t) { return core_side->peek(vboard::DWT_CTRL_OFFSET); };
        ctrl.on_write = [core_side](uint32_t, uint32_t now, uint32_t) {
            core_side->debugger_write(vboard::DWT_CTRL_OFFSET, now);
        };
        cyccnt.on_read = [core_side](uint32_t) { return core_side->cycle_count(); };
        cyccnt.on_write = [core_side](uint32_t, uint32_t now, uint32_t) {
            core_side->debugger_write(vboard::DWT_CYCCNT_OFFSET, now);
        };
    }
    // COMP, MASK and FUNCTION arrive as separate writes in whatever order the debugger picks, so
    // each one triggers a fresh look at all comparators.
    auto follow = [this](uint32_t, uint32_t, uint32_t) { follow_comparators(); };
    for (unsigned n = 0; n < DWT_COMPARATORS; ++n) {
        define("DWT_COMP" + std::to_string(n), comp(n), 0).on_write = follow;
        define("DWT_MASK" + std::to_string(n), mask(n), 0, DWT_MASK_BITS).on_write = follow;
        vboard::Register& f = define("DWT_FUNCTION" + std::to_string(n), function(n), 0, DWT_FUNCTION_WRITABLE);
        f.on_write = follow;
        // MATCHED clears when the register is read.
        f.on_read = [this, n](uint32_t stored) {
            // Only the stored copy loses the bit; this read still returns it.
            poke(function(n), stored & ~DWT_FUNCTION_MATCHED);
            return stored;
        };
    }
    // Armv7-M has no architecture register: the debugger reads 0 and takes the DWT as version 1.
    define_read_only("DWT_DEVARCH", DWT_DEVARCH, 0);
    define_identity(PART_DWT, CIDR_CLASS_GENERIC_IP);
}

std::vector<Dwt::Watch> Dwt::wanted() const
{
    std::vector<Watch> watches;
    for (unsigned n = 0; n < DWT_COMPARATORS; ++n) {
        const uint32_t kind = peek(function(n)) & DWT_FUNCTION_KIND;
        const uint32_t ignored = std::min(peek(mask(n)) & DWT_MASK_BITS, MAX_MASK);
        const uint32_t length = 1U << ignored;
        // Address bits under the mask are dropped: COMP 0x20000013 with MASK 4 watches 16 bytes
        // from 0x20000010.
        const uint32_t address = peek(comp(n)) & ~(length - 1U);
        switch (kind) {
        case DWT_FUNCTION_READ:
            watches.push_back({PointKind::read_watch, address, length, n});
            break;
        case DWT_FUNCTION_WRITE:
            watches.push_back({PointKind::write_watch, address, length, n});
            break;
        case DWT_FUNCTION_ACCESS:
            watches.push_back({PointKind::access_watch, address, length, n});
            break;
        default:
            break;
        }
    }
    return watches;
}

void Dwt::follow_comparators()
{
    const std::vector<Watch> watches = wanted();
    // Equality includes the comparator number, so a watch that moved to another comparator is
    // removed here and inserted again below.
    for (const Watch& w : set_) {
        if (std::find(watches.begin(), watches.end(), w) == watches.end()) {
            target_.remove_point(w.kind, w.address, w.length);
        }
    }
    set_.clear();
    // Watches kept from before are inserted again too. If two comparators share a range and one is
    // disabled, the removal above names the same point, and this puts it back for the other.
    for (const Watch& w : watches) {
        // A comparator on memory the core cannot watch (outside RAM) never matches.
        if (target_.insert_point(w.kind, w.address, w.length)) {
            set_.push_back(w);
        }
    }
}

std::optional<unsigned> Dwt::comparator_for(PointKind kind, uint32_t address, uint32_t length) const
{
    for (const Watch& w : set_) {
        // Filling in the watch's own comparator leaves only kind, address and length to compare.
        if (w == Watch{kind, address, length, w.comparator}) {
            return w.comparator;
        }
    }
    return std::nullopt;
}

bool Dwt::take(PointKind kind, uint32_t address, uint32_t length)
{
    const auto kind_function = function_of(kind);
    const auto ignored = mask_covering(address, length);
    if (!kind_function || !ignored) {
        return false;
    }
    // Repeated requests are not counted: they share one comparator, and a single release ends the
    // watch.
    if (comparator_for(kind, address, length)) {
        return true;
    }
    for (unsigned n = 0; n < DWT_COMPARATORS; ++n) {
        // A comparator with any nonzero function counts as taken, even one that wanted does not
        // turn into a watch.
        if ((peek(function(n)) & DWT_FUNCTION_KIND) == FUNCTION_DISABLED) {
            poke(comp(n), address);
            poke(mask(n), *ignored);
            // Writing the whole register also drops a MATCHED bit left from earlier use.
            poke(function(n), *kind_function);
            follow_comparators();
            // Being in set_ shows that the target accepted the point. A refusal concerns the
            // range, so no other comparator is tried.
            if (comparator_for(kind, address, length)) {
                return true;
            }
            poke(function(n), FUNCTION_DISABLED);  // the core cannot watch there
            follow_comparators();
            return false;
        }
    }
    return false;
}

bool Dwt::release(PointKind kind, uint32_t address, uint32_t length)
{
    const auto comparator = comparator_for(kind, address, length);
    if (!comparator) {
        return false;
    }
    // COMP and MASK keep their values; the disabled function alone takes the comparator out of
    // wanted.
    poke(function(*comparator), FUNCTION_DISABLED);
    follow_comparators();
    return true;
}

void Dwt::matched(uint32_t address)
{
    for (const Watch& w : set_) {
        // Subtracting instead of adding address and length avoids overflow at the top of the
        // address space. For 16 bytes at 0x20000010, 0x2000001F is inside and 0x20000020 is not.
        // Overlapping watches are all marked, whatever their kind.
        if (address >= w.address && address - w.address < w.length) {
            poke(function(w.comparator), peek(function(w.comparator)) | DWT_FUNCTION_MATCHED);
        }
    }
}

}  // namespace emu
