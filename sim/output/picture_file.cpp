/*
 * Converts pixels into the bytes of a picture file, all in memory. On the way to a PNG, RGB565 is
 * widened to three bytes per pixel, enlarged if asked, and given to libpng twice, once to measure
 * and once to write. A failed encoding comes back as an empty vector with the reason in `error`.
 */
#include "sim/output/picture_file.hpp"

#include <png.h>

#include <filesystem>

#include "sim/output/printable.hpp"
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
        // Split by shifts and masks, so the order does not depend on the host: 0xF800 becomes 00
        // F8.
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
        // The casts keep the low eight bits of each shift: 0x00112233 gives 11, 22, 33, and the
        // top byte is dropped.
        rgb.push_back(static_cast<uint8_t>(p >> RED_SHIFT));
        rgb.push_back(static_cast<uint8_t>(p >> GREEN_SHIFT));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    return rgb;
}

std::vector<uint8_t> png_of(const std::vector<uint16_t>& pixels, std::string& error, unsigned scale)
{
    return png_of_rgb(rgb888_of(pixels), error, scale);
}

namespace {

constexpr std::size_t RGB_BYTES = 3;

// Every pixel repeated `scale` times along its row, and every row `scale` times.
std::vector<uint8_t> scaled_rgb(const std::vector<uint8_t>& rgb, unsigned scale)
{
    const std::size_t width = vboard::PICTURE_WIDTH;
    std::vector<uint8_t> scaled;
    // Both directions grow, so a 320x240 picture of 230400 bytes takes 921600 at scale 2.
    scaled.reserve(rgb.size() * scale * scale);
    std::vector<uint8_t> row;
    for (std::size_t y = 0; y < vboard::PICTURE_HEIGHT; ++y) {
        row.clear();
        for (std::size_t x = 0; x < width; ++x) {
            // The offset counts on a full picture: `rgb` must hold PICTURE_WIDTH x PICTURE_HEIGHT
            // pixels of three bytes, row after row without padding.
            const auto pixel = rgb.begin() + static_cast<std::ptrdiff_t>((y * width + x) * RGB_BYTES);
            for (unsigned i = 0; i < scale; ++i) {
                row.insert(row.end(), pixel, pixel + RGB_BYTES);
            }
        }
        // The widened row is built once and then appended whole, so the pixels are not repeated
        // one by one for each copy.
        for (unsigned i = 0; i < scale; ++i) {
            scaled.insert(scaled.end(), row.begin(), row.end());
        }
    }
    return scaled;
}

// `rgb` is the picture already `scale` times larger.
std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgb, unsigned scale, std::string& error)
{
    // Zeroed first, because libpng requires the `opaque` pointer to be null before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = vboard::PICTURE_WIDTH * scale;
    image.height = vboard::PICTURE_HEIGHT * scale;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only measures.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) != 0) {
        std::vector<uint8_t> png(size);
        // `size` goes in as the room there is and comes out as the bytes written, to which the
        // vector is then cut. The 0 after the pixels is the row stride and means rows packed back
        // to back.
        if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) != 0) {
            png.resize(size);
            return png;
        }
    }
    error = std::string("cannot encode the PNG: ") + image.message;
    png_image_free(&image);
    return {};
}

std::string lower_case(std::string text)
{
    // Changes only the ASCII letters, so the result does not depend on the locale.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

std::string png_name_note(const std::string& name)
{
    // shot.PNG counts as .png, and a name without an extension claims no format, so neither gets a
    // note; shot.jpg does.
    const std::string extension = lower_case(std::filesystem::path(name).extension().string());
    if (extension.empty() || extension == ".png") {
        return {};
    }
    return printable(name) + " is a PNG file, whatever its name says";
}

std::vector<uint8_t> png_of_rgb(const std::vector<uint8_t>& rgb, std::string& error, unsigned scale)
{
    // A scale of 0 is handled like 1: the picture is encoded at its own size.
    return scale > 1 ? encode_png(scaled_rgb(rgb, scale), scale, error) : encode_png(rgb, 1, error);
}

}  // namespace sim
