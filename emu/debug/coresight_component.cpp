/*
 * Lays out a component's identification as read-only registers of one byte each. A derived class
 * passes its part number and class, which are merged with the designer code and the fixed
 * preamble.
 */
#include "emu/debug/coresight_component.hpp"

#include <array>

namespace emu {

namespace {

constexpr uint32_t PIDR4 = 0xFD0;
constexpr uint32_t PIDR0 = 0xFE0;
constexpr uint32_t CIDR0 = 0xFF0;
constexpr uint32_t ID_STRIDE = 4;
constexpr uint32_t JEP106_ARM_IDENTITY = 0x3B;
constexpr uint32_t JEP106_ARM_CONTINUATION = 0x4;
constexpr uint32_t PIDR2_JEDEC = 1U << 3;
constexpr uint32_t CIDR_PREAMBLE = 0xB105000D;
constexpr unsigned CIDR_CLASS_SHIFT = 12;
constexpr unsigned BYTE_BITS = 8;
constexpr uint32_t BYTE_MASK = 0xFF;
constexpr unsigned ID_BYTES = 4;

}  // namespace

void CoreSightComponent::define_identity(uint32_t part, uint32_t component_class)
{
    // Part 0x4C8 gives 0xC8, 0xB4, 0x0B and 0: the designer code is split across the second and
    // third bytes.
    const std::array<uint32_t, ID_BYTES> pidr{
        part & BYTE_MASK,
        ((part >> BYTE_BITS) & 0xFU) | ((JEP106_ARM_IDENTITY & 0xFU) << 4),
        ((JEP106_ARM_IDENTITY >> 4) & 0x7U) | PIDR2_JEDEC,
        0,
    };
    define_read_only("PIDR4", PIDR4, JEP106_ARM_CONTINUATION);
    // Class 1 gives 0xB105100D, so CIDR0 to CIDR3 read 0x0D, 0x10, 0x05 and 0xB1.
    const uint32_t cidr = CIDR_PREAMBLE | (component_class << CIDR_CLASS_SHIFT);
    for (unsigned i = 0; i < ID_BYTES; ++i) {
        define_read_only("PIDR" + std::to_string(i), PIDR0 + i * ID_STRIDE, pidr.at(i));
        define_read_only("CIDR" + std::to_string(i), CIDR0 + i * ID_STRIDE, (cidr >> (i * BYTE_BITS)) & BYTE_MASK);
    }
}

}  // namespace emu
