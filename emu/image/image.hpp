// The ARM image as a loader sees it: the loadable parts of its ELF file, placed into the board's
// RAM at their physical (load) addresses, as a debugger places them before starting the core.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/bus/board.hpp"

namespace emu {

// The image's vector table: where the loader expects it, and where every reset starts the core.
constexpr uint32_t IMAGE_VECTOR_TABLE = 0x24000000;

// An image that cannot be read, or cannot be placed into the board's RAM.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Segment {
    uint32_t load_address = 0;   // where the loader puts the bytes (p_paddr)
    std::vector<uint8_t> bytes;  // the file's part of the segment (p_filesz)
};

struct Image {
    std::string path;
    std::vector<Segment> segments;
};

// The PT_LOAD segments of a 32-bit little-endian ARM executable (ET_EXEC only). Refuses, before allocating
// anything for it, a segment that claims more bytes than the file has; refuses segments that
// overlap and an image without the vector table at 0x24000000. Throws ImageError.
Image read_image(const std::string& path);
// The same for the bytes of such a file, read from memory; `name` names it in messages.
Image read_image_bytes(const std::string& name, const std::vector<uint8_t>& bytes);

// Refuses, as load_image does, an image with a segment outside AXI SRAM and DTCM. Throws
// ImageError.
void check_fits(vboard::Board& board, const Image& image);

// Copies every segment into the board's RAM. Refuses, before writing anything, an image with a
// segment outside AXI SRAM and DTCM. Throws ImageError.
void load_image(vboard::Board& board, const Image& image);

}  // namespace emu
