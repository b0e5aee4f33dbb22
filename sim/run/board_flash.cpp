/*
 * Turns a board's flash and option bytes into one byte image, and puts such an image from a file
 * back on the board. Both directions share one layout, flash first, then the tag, then four words,
 * so a change to one needs the same change in the other. Loading checks the whole file before it
 * touches the board, so a refused file changes nothing there.
 */
#include "sim/run/board_flash.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/flash_memory.hpp"

namespace sim {

namespace {

constexpr std::array<char, BOARD_FLASH_TAG_BYTES> OPTION_BYTES_TAG{'H', '7', 'O', 'P', 'T', 'B', 'Y', '1'};

void put_word(std::vector<uint8_t>& bytes, uint32_t word)
{
    // Low byte first: 0x12345678 is appended as 78 56 34 12.
    for (unsigned i = 0; i < sizeof word; ++i) {
        bytes.push_back(static_cast<uint8_t>(word >> (8U * i)));
    }
}

uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t at)
{
    // Nothing checks `at` here; the caller must have made sure that four bytes follow it. The copy
    // works at any alignment.
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
}

}  // namespace

std::vector<uint8_t> board_flash_bytes(vboard::Board& board)
{
    const auto flash = board.get<vboard::FlashMemory>().contents();
    std::vector<uint8_t> bytes(flash.begin(), flash.end());
    bytes.insert(bytes.end(), OPTION_BYTES_TAG.begin(), OPTION_BYTES_TAG.end());
    const vboard::OptionBytes& options = board.get<vboard::FlashInterface>().option_bytes();
    for (const uint32_t word : {options.optsr, options.boot, options.wpsn[0], options.wpsn[1]}) {
        put_word(bytes, word);
    }
    return bytes;
}

std::string load_board_flash(vboard::Board& board, const std::filesystem::path& path, bool& created)
{
    auto& interface = board.get<vboard::FlashInterface>();
    std::error_code ec;
    created = !std::filesystem::exists(path, ec);
    if (created) {
        interface.set_option_bytes(vboard::FACTORY_OPTION_BYTES);
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "cannot read " + path.string();
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto& flash = board.get<vboard::FlashMemory>();
    const std::size_t tag_at = flash.size();
    // The size is compared first, so the tag comparison cannot read past the end of a short file.
    if (bytes.size() != BOARD_FLASH_FILE_BYTES ||
        std::memcmp(bytes.data() + tag_at, OPTION_BYTES_TAG.data(), OPTION_BYTES_TAG.size()) != 0) {
        return path.string() + " is not a board's flash (" + std::to_string(bytes.size()) + " bytes; one is " +
               std::to_string(BOARD_FLASH_FILE_BYTES) + " bytes: the 2 MB of the flash, then its option bytes)";
    }
    flash.load(std::span(bytes).first(tag_at));
    const std::size_t words_at = tag_at + OPTION_BYTES_TAG.size();
    constexpr std::size_t W = sizeof(uint32_t);
    // The words lie 8, 12, 16 and 20 bytes after the flash, in the order board_flash_bytes appends
    // them.
    interface.set_option_bytes(
        vboard::OptionBytes{word_at(bytes, words_at),
                            word_at(bytes, words_at + W),
                            {word_at(bytes, words_at + 2 * W), word_at(bytes, words_at + 3 * W)}});
    return {};
}

}  // namespace sim
