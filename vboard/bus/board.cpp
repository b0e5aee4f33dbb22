/*
 * Routes bus accesses to RAM or to the peripheral model that covers the address, and keeps the
 * trace and the reports. Both RAMs are tried before the models, which are found through a map
 * ordered by base address. A model whose clock is off is not reached: reads give 0, writes are
 * dropped, and the first such access is reported. The forecast functions beside read() ask a model
 * about present or future values without adding to the trace.
 */
#include "vboard/bus/board.hpp"

#include <cstdio>
#include <stdexcept>

namespace vboard {

// Takes ownership of the model and returns it, or throws if its address range overlaps another
// model's. Attached models never overlap, so checking the nearest neighbour on either side is
// enough. Both checks come before any change, so a throw leaves the board as it was.
Peripheral& Board::attach(std::unique_ptr<Peripheral> model)
{
    const uint32_t base = model->base();
    // 64 bits, so that a block ending at the top of the address space does not wrap to 0.
    const uint64_t end = static_cast<uint64_t>(base) + model->size();
    auto next = by_base_.lower_bound(base);
    if (next != by_base_.end() && next->first < end) {
        throw std::logic_error(model->name() + " overlaps " + next->second->name());
    }
    if (next != by_base_.begin()) {
        auto previous = std::prev(next);
        if (static_cast<uint64_t>(previous->first) + previous->second->size() > base) {
            throw std::logic_error(model->name() + " overlaps " + previous->second->name());
        }
    }
    // Must precede the move below, which empties model. The map's plain pointer stays valid as
    // models_ grows, because the vector moves the owning pointers and not the models.
    by_base_[base] = model.get();
    models_.push_back(std::move(model));
    return *models_.back();
}

// Resets the models wired to the bits of rising in the reset register at rstr_offset. With rising
// 0x4000, those on bit 14 are reset; several models may share a line.
void Board::reset_lines_raised(uint32_t rstr_offset, uint32_t rising)
{
    for (const ResetWiring& wiring : reset_wiring_) {
        if (wiring.line.rstr_offset == rstr_offset && ((rising >> wiring.line.bit) & 1U) != 0) {
            wiring.model->reset();
        }
    }
}

// On the chip an access to a block without its clock does nothing; the board says so once per
// block, since a missing enable is otherwise only visible in the order of the trace.
bool Board::unclocked(const Peripheral& model, uint32_t address, bool write)
{
    if (!clock_gating_ || model.clock_on()) {
        return false;
    }
    const ClockEnable& enable = model.clock_enable();
    char where[64];
    std::snprintf(where, sizeof where, " bit %u clear): %s 0x%08X", enable.bit, write ? "write" : "read", address);
    // The rule is keyed by model name, so later accesses stay silent even at other addresses.
    report_once(model.name() + " unclocked",
                model.name() + " accessed while its clock is off (RCC " + enable.enr_name + where);
    return true;
}

Peripheral* Board::model_at(uint32_t address)
{
    // Steps back from the first base above the address to the last one at or below it. That block
    // may end before the address, so the offset is checked against its size: in a block of 0x400
    // bytes, offset 0x400 is already outside.
    auto it = by_base_.upper_bound(address);
    if (it == by_base_.begin()) {
        return nullptr;
    }
    --it;
    Peripheral* p = it->second;
    return address - p->base() < p->size() ? p : nullptr;
}

// The whole range has to lie in one RAM; otherwise the result is null.
uint8_t* Board::memory(uint32_t address, std::size_t bytes)
{
    if (axi_sram_.contains(address, bytes)) {
        return axi_sram_.at(address);
    }
    if (dtcm_.contains(address, bytes)) {
        return dtcm_.at(address);
    }
    return nullptr;
}

// Falls back to bytes a model offers for direct reading, with no trace entry and no clock check.
const uint8_t* Board::readable(uint32_t address, std::size_t bytes)
{
    if (const uint8_t* ram = memory(address, bytes)) {
        return ram;
    }
    const Peripheral* p = model_at(address);
    return p != nullptr ? p->bytes_at(address - p->base(), bytes) : nullptr;
}

uint32_t Board::read(uint32_t address, unsigned width)
{
    uint32_t value = 0;
    if (axi_sram_.contains(address, width)) {
        value = axi_sram_.load(address, width);
    } else if (dtcm_.contains(address, width)) {
        value = dtcm_.load(address, width);
    } else if (Peripheral* p = model_at(address)) {
        value = unclocked(*p, address, false) ? 0 : p->bus_read(address - p->base(), width);
    } else {
        throw BusFault(address, false, width, "no peripheral or memory at this address");
    }
    // Recorded after the access, since the value is needed; a read that faults therefore leaves no
    // entry.
    trace_.record(Access{AccessKind::read, static_cast<uint8_t>(width), address, value, clock_.now()});
    return value;
}

Peripheral* Board::clocked_model_at(uint32_t address)
{
    Peripheral* p = model_at(address);
    return p != nullptr && (!p->gated() || p->clock_on()) ? p : nullptr;
}

Picoseconds Board::read_steady_until(uint32_t address, unsigned width, Picoseconds from)
{
    Peripheral* p = clocked_model_at(address);
    // 0 promises nothing, which is the answer for RAM, for gaps and for a model without its clock.
    return p != nullptr ? p->steady_until(address - p->base(), width, from) : 0;
}

bool Board::read_never_changes(uint32_t address, unsigned width)
{
    // Waiting board events or a pending exception rule out the promise before the register is
    // looked at.
    if (clock_.has_board_events() || pending_.any()) {
        return false;
    }
    Peripheral* p = clocked_model_at(address);
    if (p == nullptr) {
        return false;
    }
    const Register* r = p->register_at(address - p->base());
    return r != nullptr && !r->follows_off_chip && p->steady_until(address - p->base(), width, now()) == STEADY_FOREVER;
}

std::string Board::register_name(uint32_t address)
{
    Peripheral* p = model_at(address);
    const Register* r = p != nullptr ? p->register_at(address - p->base()) : nullptr;
    // r is non-null only when p is, so p can be used here.
    return r != nullptr ? p->name() + " " + r->name : std::string();
}

std::optional<uint32_t> Board::read_shows_at(uint32_t address, unsigned width, Picoseconds at)
{
    Peripheral* p = clocked_model_at(address);
    return p != nullptr ? p->shows_at(address - p->base(), width, at) : std::nullopt;
}

void Board::write(uint32_t address, unsigned width, uint32_t value)
{
    // Recorded before the access, so a write that faults is still in the trace, ahead of anything
    // the model does in response.
    trace_.record(Access{AccessKind::write, static_cast<uint8_t>(width), address, value, clock_.now()});
    if (axi_sram_.contains(address, width)) {
        axi_sram_.store(address, width, value);
    } else if (dtcm_.contains(address, width)) {
        dtcm_.store(address, width, value);
    } else if (Peripheral* p = model_at(address)) {
        if (!unclocked(*p, address, true)) {
            p->bus_write(address - p->base(), width, value);
        }
    } else {
        throw BusFault(address, true, width, "no peripheral or memory at this address");
    }
}

void Board::core_operation(AccessKind kind, uint32_t value)
{
    if (kind == AccessKind::interrupts_on) {
        primask_ = false;
    } else if (kind == AccessKind::interrupts_off) {
        primask_ = true;
    }
    trace_.record(Access{kind, 0, 0, value, clock_.now()});
}

// Callers change the fields of clocks() first and call this afterwards, so that listeners see the
// new rates.
void Board::clocks_changed()
{
    for (const auto& listener : clock_listeners_) {
        listener();
    }
}

bool Board::report_once(const std::string& rule, const std::string& line)
{
    // insert() reports whether the rule was new. The text of line plays no part, so a different
    // line under a known rule is dropped too.
    if (!told_.insert(rule).second) {
        return false;
    }
    report(line);
    return true;
}

void Board::report(const std::string& line)
{
    // Stored before the listener runs, so a listener looking at reports() finds the line there.
    reports_.push_back(line);
    if (report_listener_) {
        report_listener_(line);
    }
}

}  // namespace vboard
