/*
 * Carries out bus accesses on a block's register map. An access finds the register of its aligned
 * word, is checked for width and alignment, and then works on the byte lanes it covers, with the
 * register's callbacks supplying computed reads and acting on writes. Refused accesses leave as a
 * BusFault before any value changes or callback runs. The steadiness queries answer from the same
 * map without running the read callback.
 */
#include "vboard/bus/peripheral.hpp"

#include <cstdio>

namespace vboard {

namespace {

std::string fault_text(uint32_t address, bool write, unsigned width, const std::string& why)
{
    char text[128];
    std::snprintf(text, sizeof text, "bus fault: %s%u at 0x%08X: ", write ? "write" : "read", width * 8U, address);
    return text + why;
}

// The byte lanes of a sub-word access at `offset` within its aligned word.
uint32_t lane_mask(uint32_t offset, unsigned width)
{
    // A full word is handled apart because shifting a 32-bit value by 32 is undefined. Two bytes
    // at offset 2 give 0xFFFF shifted by 16, so 0xFFFF0000.
    const uint32_t bits = width >= 4 ? 0xFFFFFFFFU : ((1U << (width * 8U)) - 1U);
    return bits << ((offset & 3U) * 8U);
}

}  // namespace

BusFault::BusFault(uint32_t address_, bool write_, unsigned width_, const std::string& why)
    : std::runtime_error(fault_text(address_, write_, width_, why)), address(address_), write(write_), width(width_)
{
}

Peripheral::Peripheral(std::string name, Placement at) : name_(std::move(name)), base_(at.base), size_(at.size)
{
}

Register& Peripheral::define(const std::string& name, uint32_t offset, uint32_t reset_value, uint32_t writable,
                             uint8_t widths)
{
    // Map entries stay where they are as others are added, so the returned reference, and one to
    // the stored value, remains good while the model defines more registers.
    Register& r = registers_[offset];
    r.name = name;
    r.offset = offset;
    r.reset = reset_value;
    r.writable = writable;
    r.widths = widths;
    r.value = reset_value;
    return r;
}

Register& Peripheral::define_read_only(const std::string& name, uint32_t offset, uint32_t reset_value)
{
    Register& r = define(name, offset, reset_value, 0, W32);
    r.read_only = true;
    return r;
}

// Takes the exact offset of a defined register; any other makes the map throw std::out_of_range,
// not a BusFault.
Register& Peripheral::reg(uint32_t offset) { return registers_.at(offset); }
const Register& Peripheral::reg(uint32_t offset) const { return registers_.at(offset); }

void Peripheral::fault(uint32_t offset, bool write, unsigned width, const std::string& why) const
{
    throw BusFault(base_ + offset, write, width, name_ + " " + why);
}

uint32_t Peripheral::bus_read(uint32_t offset, unsigned width)
{
    const uint32_t word = offset & ~3U;
    auto it = registers_.find(word);
    if (it == registers_.end()) {
        fault(offset, false, width, "has no register at this offset");
    }
    Register& r = it->second;
    // Each width is its own bit in the set, so one AND tests it. The second test refuses
    // misaligned accesses: a halfword at offset 3 leaves 3 & 1 = 1.
    if ((r.widths & width) == 0 || (offset & (width - 1U)) != 0) {
        fault(offset, false, width, r.name + " does not accept this access width");
    }
    const uint32_t whole = r.on_read ? r.on_read(r.value) : r.value;
    return (whole & lane_mask(offset, width)) >> ((offset & 3U) * 8U);
}

const Register* Peripheral::register_at(uint32_t offset) const
{
    auto it = registers_.find(offset & ~3U);
    return it != registers_.end() ? &it->second : nullptr;
}

Picoseconds Peripheral::steady_until(uint32_t offset, unsigned width, Picoseconds from) const
{
    auto it = registers_.find(offset & ~3U);
    if (it == registers_.end() || (it->second.widths & width) == 0 || (offset & (width - 1U)) != 0) {
        return 0;
    }
    const Register& r = it->second;
    if (!r.on_read) {
        return STEADY_FOREVER;
    }
    // A computed register without a promise gives 0, so callers must read it afresh.
    return r.steady_until ? r.steady_until(from) : 0;
}

std::optional<uint32_t> Peripheral::shows_at(uint32_t offset, unsigned width, Picoseconds at) const
{
    // The offset is not rounded down here, so one inside a word finds no register and gives no
    // answer.
    auto it = registers_.find(offset);
    if (it == registers_.end() || width != W32 || (it->second.widths & width) == 0) {
        return std::nullopt;
    }
    const Register& r = it->second;
    if (!r.on_read) {
        return r.value;
    }
    if (!r.shows_at) {
        return std::nullopt;
    }
    return r.shows_at(at);
}

void Peripheral::bus_write(uint32_t offset, unsigned width, uint32_t value)
{
    const uint32_t word = offset & ~3U;
    auto it = registers_.find(word);
    if (it == registers_.end()) {
        fault(offset, true, width, "has no register at this offset");
    }
    Register& r = it->second;
    if (r.read_only) {
        fault(offset, true, width, r.name + " is read-only");
    }
    if ((r.widths & width) == 0 || (offset & (width - 1U)) != 0) {
        fault(offset, true, width, r.name + " does not accept this access width");
    }
    const uint32_t lanes = lane_mask(offset, width);
    const uint32_t placed = (value << ((offset & 3U) * 8U)) & lanes;
    const uint32_t before = r.value;
    const uint32_t changeable = r.writable & lanes;
    // Only bits both writable and in the accessed lanes change: byte 0xAB at offset 1 over
    // 0x11223344, all writable, gives 0x1122AB44.
    r.value = (before & ~changeable) | (placed & changeable);
    if (r.on_write) {
        r.on_write(before, r.value, placed);
    }
}

void Peripheral::gate_clock(const ClockEnable& enable, const uint32_t& enr_word)
{
    enable_ = enable;
    // Keeps the address, not a copy, so later changes to the enable word take effect at once; that
    // word must outlive its use here.
    enr_word_ = &enr_word;
    enable_mask_ = 1U << enable.bit;
}

void Peripheral::reset()
{
    for (auto& [offset, r] : registers_) {
        // Set directly, so no write callback runs; the model's own reset follows and sees the
        // reset values.
        r.value = r.reset;
    }
    on_reset();
}

uint32_t Peripheral::peek(uint32_t offset) const { return reg(offset).value; }
void Peripheral::poke(uint32_t offset, uint32_t value) { reg(offset).value = value; }

}  // namespace vboard
