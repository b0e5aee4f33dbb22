/*
 * Tests the payload in two stages and returns the first failure found, so each test may rely on
 * those before it. check_copy uses header.length as it stands, so it needs a header that
 * check_header has passed.
 */
#include "firmware/bootloader/payload_check.hpp"


#include "firmware/bootloader/crc32.hpp"

namespace boot {

namespace {

constexpr uint32_t THUMB_BIT = 1;
constexpr uint32_t RESET_WORD_OFFSET = 4;
constexpr uint32_t VECTOR_WORDS_NEEDED = 8;  // the stack pointer and the reset handler

}  // namespace

BootFailure check_header(const PayloadHeader& header)
{
    if (header.magic != MAGIC) {
        return BootFailure::no_payload;
    }
    if (crc32(reinterpret_cast<const uint8_t*>(&header), HEADER_CHECKED_BYTES) != header.header_crc) {
        return BootFailure::header_damaged;
    }
    if (header.length < VECTOR_WORDS_NEEDED || padded(header.length) > MAX_PADDED_LENGTH) {
        return BootFailure::length_out_of_range;
    }
    return BootFailure::none;
}

BootFailure check_copy(const PayloadHeader& header, const uint8_t* copy, uint32_t load_address)
{
    // The padding's zeros count too: an image of 13 bytes is summed over 16.
    if (crc32(copy, padded(header.length)) != header.crc) {
        return BootFailure::payload_damaged;
    }
    uint32_t entry = 0;
    __builtin_memcpy(&entry, copy + RESET_WORD_OFFSET, sizeof entry);
    const uint32_t entry_address = entry & ~THUMB_BIT;
    // The lower bound is tested first so that the subtraction cannot wrap. The limit is the
    // unpadded length: with 0x100 bytes at 0x24000000, an entry of 0x24000101 gives offset 0x100
    // and is refused.
    if ((entry & THUMB_BIT) == 0 || entry_address < load_address || entry_address - load_address >= header.length) {
        return BootFailure::entry_not_in_image;
    }
    return BootFailure::none;
}

}  // namespace boot
