// The board's flash and option bytes kept in a file across runs, as a real board keeps them
// across power cycles. The file holds the 2 MB of the flash as they lie from 0x08000000 (so a
// byte's offset in the file is its offset in the flash), then the option bytes: a tag and four
// little-endian words (OPTSR, BOOT, WPSN of bank 1, WPSN of bank 2), as their _CUR registers
// show them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"

namespace sim {

constexpr std::size_t BOARD_FLASH_TAG_BYTES = 8;
constexpr std::size_t BOARD_FLASH_OPTION_WORDS = 4;
constexpr std::size_t BOARD_FLASH_FILE_BYTES =
    vboard::FLASH_MEMORY_SIZE + BOARD_FLASH_TAG_BYTES + BOARD_FLASH_OPTION_WORDS * sizeof(uint32_t);

// The file's bytes for the board's flash and option bytes as they are now.
[[nodiscard]] std::vector<uint8_t> board_flash_bytes(vboard::Board& board);

// Puts the file's flash and option bytes on the board: "" or why the file is not one. A missing
// file leaves the board as from the factory (erased, factory option bytes), and `created` says so.
[[nodiscard]] std::string load_board_flash(vboard::Board& board, const std::filesystem::path& path, bool& created);

}  // namespace sim
