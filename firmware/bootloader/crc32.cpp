#include "firmware/bootloader/crc32.hpp"

#include <array>

namespace boot {

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320;  // 0x04C11DB7, bit-reversed
constexpr uint32_t FINAL_XOR = 0xFFFFFFFF;
constexpr unsigned BYTE_BITS = 8;
constexpr uint32_t BYTE_MASK = 0xFF;

constexpr std::array<uint32_t, 256> crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t c = n;
        for (unsigned bit = 0; bit < BYTE_BITS; ++bit) {
            c = (c & 1U) != 0 ? POLYNOMIAL ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// In flash, computed by the compiler: the loader writes no RAM of its own but its stack.
constexpr std::array<uint32_t, 256> CRC_TABLE = crc_table();
static_assert(CRC_TABLE[1] == 0x77073096 && CRC_TABLE[255] == 0x2D02EF8D);

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        crc = CRC_TABLE[(crc ^ bytes[i]) & BYTE_MASK] ^ (crc >> BYTE_BITS);
    }
    return crc;
}

uint32_t crc32(const uint8_t* bytes, std::size_t length)
{
    return crc32_update(CRC32_START, bytes, length) ^ FINAL_XOR;
}

}  // namespace boot
