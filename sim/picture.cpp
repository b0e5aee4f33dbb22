/*
 * Converts RGB565 pixels into byte sequences for output: the raw 16-bit values, 8-bit RGB, or a
 * PNG. The PNG path widens each pixel to 24 bits, splits it into three bytes and encodes the
 * result in memory with libpng's simplified interface.
 */
#include "sim/picture.hpp"

#include <png.h>

#include "vboard/peripherals/picture.hpp"

namespace sim {

namespace {

constexpr unsigned RED_SHIFT = 16;
constexpr unsigned GREEN_SHIFT = 8;

}  // namespace

std::vector<uint8_t> raw_rgb565(const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(pixels.size() * 2);
    for (uint16_t p : pixels) {
        // Low byte first whatever the host's order: 0xF81F becomes 1F F8.
        bytes.push_back(static_cast<uint8_t>(p & 0xFF));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
    }
    return bytes;
}

std::vector<uint8_t> rgb888_of(const std::vector<uint16_t>& pixels)
{
    std::vector<uint32_t> wide;
    wide.reserve(pixels.size());
    for (uint16_t p : pixels) {
        wide.push_back(vboard::rgb565_to_rgb888(p));
    }
    return rgb_bytes(wide);
}

std::vector<uint8_t> rgb_bytes(const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels.size() * 3U);
    for (uint32_t p : pixels) {
        // 0xFF8040 becomes FF 80 40; bits above 23 are dropped.
        rgb.push_back(static_cast<uint8_t>(p >> RED_SHIFT));
        rgb.push_back(static_cast<uint8_t>(p >> GREEN_SHIFT));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    return rgb;
}

std::vector<uint8_t> png_of(const std::vector<uint16_t>& pixels, std::string& error)
{
    return png_of_rgb(rgb888_of(pixels), error);
}

// The input must hold PICTURE_WIDTH x PICTURE_HEIGHT x 3 bytes: the encoder takes its extent from
// the image fields, not from the vector. The error text is written only on failure, together with
// an empty result.
std::vector<uint8_t> png_of_rgb(const std::vector<uint8_t>& rgb, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = vboard::PICTURE_WIDTH;
    image.height = vboard::PICTURE_HEIGHT;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only measures.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) != 0) {
        std::vector<uint8_t> png(size);
        if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) != 0) {
            png.resize(size);
            return png;
        }
    }
    error = std::string("cannot encode the PNG: ") + image.message;
    png_image_free(&image);
    return {};
}

}  // namespace sim
