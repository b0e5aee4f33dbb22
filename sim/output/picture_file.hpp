// A 320x240 RGB565 picture as it leaves mandelsim: raw little-endian pixels or a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Row 0 first, two bytes per pixel, low byte first.
std::vector<uint8_t> raw_rgb565(const std::vector<uint16_t>& pixels);

// Each channel widened to 8 bits by repeating its top bits below it.
std::vector<uint8_t> rgb888_of(const std::vector<uint16_t>& pixels);
// 0x00RRGGBB pixels as 8-bit red, green and blue each, in that order.
std::vector<uint8_t> rgb_bytes(const std::vector<uint32_t>& pixels);

// How many times larger a PNG may be drawn: each panel pixel a square of that many.
constexpr unsigned MOST_PNG_SCALE = 16;

// The PNG file of the picture, each pixel a `scale` x `scale` square (nearest neighbour); an
// empty result with `error` set when encoding fails.
std::vector<uint8_t> png_of(const std::vector<uint16_t>& pixels, std::string& error, unsigned scale = 1);
// The same for 8-bit red, green and blue per pixel, row 0 first.
std::vector<uint8_t> png_of_rgb(const std::vector<uint8_t>& rgb, std::string& error, unsigned scale = 1);

// "" for a name that says PNG, or the line that tells the file is one whatever its name says
// (a viewer that trusts the name would not open it).
std::string png_name_note(const std::string& name);

}  // namespace sim
