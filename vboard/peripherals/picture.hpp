// A picture of the panel's 320x240 pixels, row 0 first, each 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <vector>

namespace vboard {

constexpr unsigned PICTURE_WIDTH = 320;
constexpr unsigned PICTURE_HEIGHT = 240;

struct Picture {
    std::vector<uint32_t> rgb = std::vector<uint32_t>(PICTURE_WIDTH * PICTURE_HEIGHT, 0);

    [[nodiscard]] uint32_t at(unsigned x, unsigned y) const { return rgb[y * PICTURE_WIDTH + x]; }
    uint32_t& at(unsigned x, unsigned y) { return rgb[y * PICTURE_WIDTH + x]; }
    bool operator==(const Picture& other) const = default;
};

// An RGB565 pixel widened as the controller does: each component's top bits repeat below it.
[[nodiscard]] constexpr uint32_t rgb565_to_rgb888(uint16_t p)
{
    const uint32_t r = (p >> 11) & 0x1FU;
    const uint32_t g = (p >> 5) & 0x3FU;
    const uint32_t b = p & 0x1FU;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

}  // namespace vboard
