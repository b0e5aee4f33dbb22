// Where the boot loader and the image it starts live in flash. The loader's linker script
// (bootloader.ld) is run through the preprocessor with this header, and the build's payload
// packer (tools/pack_boot_payload.py) writes the header layout given here.
//
// Flash, from its first sector: the loader alone in sector 0 (8 KB: the vector table the core
// boots from at BOOT_ADD0 << 16 = 0x08000000, then its code), the payload header at the start of
// sector 1, the image's bytes right after it. The whole fits the smallest part of the line
// (128 KB in one bank).
#pragma once

#include "firmware/board/memory_map.hpp"

#define BOOT_MAP_FLASH 0x08000000
#define BOOT_MAP_LOADER_BYTES 0x00002000
#define BOOT_MAP_PAYLOAD 0x08002000
#define BOOT_MAP_PAYLOAD_BYTES 0x0001E000
// The loader's own stack: the top of DTCM (memory_map.hpp), which the image's start-up
// initialises afresh.
#define BOOT_MAP_STACK_TOP (MEMORY_MAP_DTCM + MEMORY_MAP_DTCM_BYTES)

#if defined(__cplusplus)

#include <cstddef>
#include <cstdint>

namespace boot {

constexpr uint32_t FLASH = BOOT_MAP_FLASH;
constexpr uint32_t LOADER_BYTES = BOOT_MAP_LOADER_BYTES;
constexpr uint32_t PAYLOAD = BOOT_MAP_PAYLOAD;
constexpr uint32_t PAYLOAD_BYTES = BOOT_MAP_PAYLOAD_BYTES;
static_assert(FLASH + LOADER_BYTES == PAYLOAD, "the payload starts in the sector after the loader's");

// The payload's header: four little-endian words, then the image's bytes, padded with zeros to
// a whole number of 64-bit words (AXI SRAM's ECC works on them: every word the copy writes is
// written whole).
struct PayloadHeader {
    uint32_t magic;       // MAGIC: a payload was programmed here (erased flash reads all ones)
    uint32_t length;      // bytes of the image, as the linker made it (mandelbrot.bin)
    uint32_t crc;         // CRC-32 of the padded payload
    uint32_t header_crc;  // CRC-32 of the three words before it
};
static_assert(sizeof(PayloadHeader) == 16);
constexpr std::size_t HEADER_CHECKED_BYTES = offsetof(PayloadHeader, header_crc);

// "MBIM" in flash, byte by byte.
constexpr uint32_t MAGIC = 0x4D49424D;
constexpr uint32_t PAD = 8;
constexpr uint32_t IMAGE_AT = PAYLOAD + sizeof(PayloadHeader);
static_assert(IMAGE_AT % PAD == 0, "the image's bytes are read as aligned 64-bit words");

// The most the copy may write: what the payload's sector range holds, and no more than the room
// the image has in AXI SRAM below the frame buffers.
constexpr uint32_t MAX_PADDED_LENGTH = PAYLOAD_BYTES - sizeof(PayloadHeader) < board::memory::IMAGE_BYTES
                                           ? PAYLOAD_BYTES - sizeof(PayloadHeader)
                                           : board::memory::IMAGE_BYTES;

constexpr uint32_t padded(uint32_t length) { return (length + PAD - 1U) / PAD * PAD; }

}  // namespace boot

#endif
