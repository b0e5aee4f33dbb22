/*
 * Keeps the flash array as a byte vector that bus reads copy from directly, while bus stores go to
 * the sink in store_, which must be installed first. Erasing, programming and loading alter the
 * vector and then call changed(), so a listener sees the new bytes.
 */
#include "vboard/peripherals/flash_memory.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vboard {

FlashMemory::FlashMemory(Placement at) : Peripheral("flash", at), bytes_(at.size, FLASH_ERASED) {}

uint32_t FlashMemory::bus_read(uint32_t offset, unsigned width)
{
    // Widths are powers of two, so width - 1 masks the low bits: a 4-byte read at offset 6 gives 6
    // & 3 = 2 and faults.
    if ((offset & (width - 1U)) != 0) {
        fault(offset, false, width, "is read in aligned accesses only");
    }
    // A narrow read fills only some bytes, so the rest must start at zero.
    uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, width);
    return value;
}

void FlashMemory::bus_write(uint32_t offset, unsigned width, uint32_t value)
{
    if ((offset & (width - 1U)) != 0) {
        fault(offset, true, width, "is written in aligned accesses only");
    }
    if (!store_) {
        fault(offset, true, width, "has no flash interface to take a store");
    }
    store_(offset, width, value);
}

const uint8_t* FlashMemory::bytes_at(uint32_t offset, std::size_t count) const
{
    // Comparing count with the space left avoids the wraparound offset + count could suffer.
    return offset <= bytes_.size() && count <= bytes_.size() - offset ? bytes_.data() + offset : nullptr;
}

void FlashMemory::erase(uint32_t offset, uint32_t count)
{
    std::fill_n(bytes_.begin() + offset, count, FLASH_ERASED);
    changed(offset, count);
}

void FlashMemory::program(uint32_t offset, std::span<const uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Programming 0x3C over 0xF0 leaves 0x30.
        bytes_[offset + i] &= bytes[i];
    }
    changed(offset, static_cast<uint32_t>(bytes.size()));
}

bool FlashMemory::erased(uint32_t offset, uint32_t count) const
{
    return std::all_of(bytes_.begin() + offset, bytes_.begin() + offset + count,
                       [](uint8_t b) { return b == FLASH_ERASED; });
}

void FlashMemory::load(std::span<const uint8_t> contents)
{
    if (contents.size() != bytes_.size()) {
        throw std::invalid_argument("flash contents of the wrong size");
    }
    // Copying in place keeps pointers from bytes_at() valid.
    std::copy(contents.begin(), contents.end(), bytes_.begin());
    changed(0, static_cast<uint32_t>(bytes_.size()));
}

void FlashMemory::changed(uint32_t offset, uint32_t count)
{
    if (changed_) {
        changed_(offset, count);
    }
}

}  // namespace vboard
