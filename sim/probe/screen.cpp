/*
 * Reads the board's display state into byte vectors: the picture as seen, as RGB triples, and the
 * raw frame buffer at the address the LTDC's layer 1 uses.
 */
#include "sim/probe/screen.hpp"

#include <cstring>

#include "sim/output/picture_file.hpp"
#include "vboard/cortex_m7/data_cache.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/off_chip/panel.hpp"

namespace sim {

namespace {

constexpr std::size_t FRAME_BYTES = vboard::PICTURE_WIDTH * vboard::PICTURE_HEIGHT * 2U;

}  // namespace

VisiblePicture visible_picture(vboard::Board& board)
{
    return VisiblePicture{rgb_bytes(vboard::seen_picture(board).rgb)};
}

std::vector<uint8_t> scanned_frame(vboard::Board& board)
{
    // Zeroed at full length first, so a null frame still gives a buffer of the expected size.
    std::vector<uint8_t> bytes(FRAME_BYTES, 0);
    const uint32_t address = board.get<vboard::Ltdc>().active(1, vboard::LTDC_LX_CFBAR);
    // As the controller fetches it: past the core's data cache.
    if (const uint8_t* frame = board.data_cache().seen_by_bus_master(address, FRAME_BYTES)) {
        std::memcpy(bytes.data(), frame, FRAME_BYTES);
    }
    return bytes;
}

}  // namespace sim
