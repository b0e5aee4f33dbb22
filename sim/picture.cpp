#include "sim/picture.hpp"

#include <png.h>

namespace sim {

namespace {

constexpr uint16_t RED_FIELD = 0xF800;
constexpr uint16_t GREEN_FIELD = 0x07E0;
constexpr uint16_t BLUE_FIELD = 0x001F;

uint8_t widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t widen6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

std::vector<uint8_t> raw_rgb565(const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(pixels.size() * 2);
    for (uint16_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p & 0xFF));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
    }
    return bytes;
}

std::vector<uint8_t> rgb888_of(const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (uint16_t p : pixels) {
        rgb.push_back(widen5((p & RED_FIELD) >> 11));
        rgb.push_back(widen6((p & GREEN_FIELD) >> 5));
        rgb.push_back(widen5(p & BLUE_FIELD));
    }
    return rgb;
}

std::vector<uint8_t> png_of(const std::vector<uint16_t>& pixels, std::string& error)
{
    return png_of_rgb(rgb888_of(pixels), error);
}

std::vector<uint8_t> png_of_rgb(const std::vector<uint8_t>& rgb, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = PICTURE_WIDTH;
    image.height = PICTURE_HEIGHT;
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
