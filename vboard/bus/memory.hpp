// RAM of the virtual board: plain byte arrays at their bus addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard {

// Holds a block of bytes at a bus address and turns addresses into offsets from its base. The
// accessors check no bounds, so an address range must pass the containment test first.
class Ram {
public:
    Ram(uint32_t base, uint32_t size) : base_(base), bytes_(size, 0) {}

    [[nodiscard]] uint32_t base() const { return base_; }
    [[nodiscard]] uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    [[nodiscard]] bool contains(uint32_t address, std::size_t length) const
    {
        // Subtracting instead of adding address and length avoids wrap-around; with size 0x100, 4
        // bytes at base + 0xFE fail because 0xFE > 0xFC.
        return address >= base_ && length <= bytes_.size() && address - base_ <= bytes_.size() - length;
    }
    uint8_t* at(uint32_t address) { return bytes_.data() + (address - base_); }
    [[nodiscard]] const uint8_t* at(uint32_t address) const { return bytes_.data() + (address - base_); }

    [[nodiscard]] uint32_t load(uint32_t address, unsigned width) const;
    void store(uint32_t address, unsigned width, uint32_t value);

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

}  // namespace vboard
