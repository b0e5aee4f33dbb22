// The core's cache maintenance operations (write-only registers): what was
// invalidated or cleaned, by set and way.
#pragma once

#include <cstdint>
#include <set>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t CM_ICIALLU = 0x00;
constexpr uint32_t CM_ICIMVAU = 0x08;
constexpr uint32_t CM_DCIMVAC = 0x0C;
constexpr uint32_t CM_DCISW = 0x10;
constexpr uint32_t CM_DCCMVAU = 0x14;
constexpr uint32_t CM_DCCMVAC = 0x18;
constexpr uint32_t CM_DCCSW = 0x1C;
constexpr uint32_t CM_DCCIMVAC = 0x20;
constexpr uint32_t CM_DCCISW = 0x24;
constexpr uint32_t CM_BPIALL = 0x28;

constexpr unsigned DCACHE_WAYS = 4;

class Board;

class CacheMaintenance : public Peripheral {
public:
    CacheMaintenance(Board& board, Placement at);

    [[nodiscard]] unsigned instruction_invalidations() const { return state_.icache_invalidations; }
    // Distinct set/way lines touched by DCISW (invalidate) and DCCISW (clean and invalidate).
    [[nodiscard]] std::size_t lines_invalidated() const { return state_.invalidated.size(); }
    [[nodiscard]] std::size_t lines_cleaned() const { return state_.cleaned.size(); }

    // Since reset: whether ICIALLU ran, and how many of the data cache's lines (sets x ways)
    // have not been invalidated, by set and way (DCISW) or by address (DCIMVAC, which empties
    // one way of its line's set).
    [[nodiscard]] bool instruction_cache_invalidated() const { return state_.icache_invalidations != 0; }
    [[nodiscard]] unsigned data_lines_not_invalidated() const;

private:
    void on_reset() override;

    // The maintenance done since reset.
    struct State {
        unsigned icache_invalidations = 0;
        std::set<uint32_t> invalidated;
        std::set<uint32_t> cleaned;
        std::set<uint32_t> invalidated_by_address;  // line addresses
    };

    Board& board_;
    State state_;
};

}  // namespace vboard
