/*
 * Turns writes to the cache maintenance registers into a record of the lines invalidated or
 * cleaned and, for the clean operations, into calls on the board's DataCache that bring memory up
 * to date. The record lasts until a reset; data_lines_not_invalidated() works out from it how much
 * of the data cache no invalidation has reached.
 */
#include "vboard/cortex_m7/cache.hpp"

#include <algorithm>
#include <array>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/data_cache.hpp"

namespace vboard {

namespace {

// Set/way operand: way in 31:30, set in 13:5 (32-byte lines, four ways).
constexpr uint32_t SET_WAY_BITS = 0xC0003FE0;
constexpr unsigned SET_SHIFT = 5;
constexpr uint32_t SET_FIELD = 0x7F;

}  // namespace

CacheMaintenance::CacheMaintenance(Board& board, Placement at)
    : Peripheral("cache maintenance", at), board_(board)
{
    // A clean writes the lines it names back to memory, where the other bus masters see them.
    auto clean_by_address = [this](uint32_t, uint32_t, uint32_t written) { board_.data_cache().clean_line(written); };
    // The way bits survive the shift, but clean_set() takes its argument modulo DCACHE_SETS:
    // 0x40000020 gives set 1, and its lines are cleaned whatever the way.
    auto clean_by_set = [this](uint32_t, uint32_t, uint32_t written) {
        board_.data_cache().clean_set(written >> SET_SHIFT);
    };
    // Write-only operations: the written word is the operand; nothing is stored.
    define("ICIALLU", CM_ICIALLU, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t) {
        ++state_.icache_invalidations;
    };
    define("ICIMVAU", CM_ICIMVAU, 0, 0);
    define("DCIMVAC", CM_DCIMVAC, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        // Rounding down to the line (0x24000047 to 0x24000040) makes repeated invalidations of one
        // line count once.
        state_.invalidated_by_address.insert(written & ~(DCACHE_LINE_BYTES - 1U));
    };
    define("DCISW", CM_DCISW, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        state_.invalidated.insert(written & SET_WAY_BITS);
    };
    define("DCCMVAU", CM_DCCMVAU, 0, 0).on_write = clean_by_address;
    define("DCCMVAC", CM_DCCMVAC, 0, 0).on_write = clean_by_address;
    define("DCCSW", CM_DCCSW, 0, 0).on_write = clean_by_set;
    define("DCCIMVAC", CM_DCCIMVAC, 0, 0).on_write = clean_by_address;
    define("DCCISW", CM_DCCISW, 0, 0).on_write = [this, clean_by_set](uint32_t before, uint32_t now, uint32_t written) {
        state_.cleaned.insert(written & SET_WAY_BITS);
        clean_by_set(before, now, written);
    };
    define("BPIALL", CM_BPIALL, 0, 0);
}

void CacheMaintenance::on_reset() { state_ = {}; }

unsigned CacheMaintenance::data_lines_not_invalidated() const
{
    std::array<unsigned, DCACHE_SETS> ways{};
    for (uint32_t set_way : state_.invalidated) {
        ++ways.at((set_way >> SET_SHIFT) & SET_FIELD);
    }
    for (uint32_t line : state_.invalidated_by_address) {
        ++ways.at((line >> SET_SHIFT) % DCACHE_SETS);
    }
    unsigned left = 0;
    for (unsigned done : ways) {
        // Capped per set, so that surplus in one set cannot hide lines left in another: five
        // addresses in set 0 alone still leave 508 of 512.
        left += DCACHE_WAYS - std::min(done, DCACHE_WAYS);
    }
    return left;
}

}  // namespace vboard
