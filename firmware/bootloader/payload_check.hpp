// The checks the loader makes before it starts the image: the header first (before its length is
// used for anything), then the copy in AXI SRAM, the bytes the image will run from.
#pragma once

#include <cstdint>

#include "firmware/bootloader/boot_map.hpp"

namespace boot {

// Why the loader did not start the image; the fault loop keeps it in r0 for a debugger.
enum class BootFailure : uint32_t {
    none = 0,
    no_payload = 1,           // no magic word: erased flash, or something else programmed there
    header_damaged = 2,       // the header's own CRC does not match
    length_out_of_range = 3,  // empty, or more than the payload sectors or the image's room hold
    payload_damaged = 4,      // the copy's CRC-32 is not the header's
    entry_not_in_image = 5,   // word 1 is no Thumb address inside the copied image
};

[[nodiscard]] BootFailure check_header(const PayloadHeader& header);

// `copy` holds padded(header.length) bytes, as copied to `load_address`; its words 0 and 1 are
// the image's initial stack pointer and reset handler.
[[nodiscard]] BootFailure check_copy(const PayloadHeader& header, const uint8_t* copy, uint32_t load_address);

}  // namespace boot
