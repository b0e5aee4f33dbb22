// CRC-32 as zlib, PNG and Ethernet compute it (reflected polynomial 0xEDB88320, all ones in and
// out), a byte at a time from a table of 256 words: about eight instructions a byte, where the
// bit-wise form takes about five times as many.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boot {

constexpr uint32_t CRC32_START = 0xFFFFFFFF;

// Folds `length` bytes from `bytes` into a running value (start with CRC32_START).
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, std::size_t length);
// The finished CRC-32 of `length` bytes.
uint32_t crc32(const uint8_t* bytes, std::size_t length);

}  // namespace boot
