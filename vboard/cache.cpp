#include "vboard/cache.hpp"

namespace vboard {

namespace {

// Set/way operand: way in 31:30, set in 13:5 (32-byte lines, four ways).
constexpr uint32_t SET_WAY_BITS = 0xC0003FE0;

}  // namespace

CacheMaintenance::CacheMaintenance() : Peripheral("cache maintenance", CACHE_MAINTENANCE_BASE, CACHE_MAINTENANCE_SIZE)
{
    // Write-only operations: the written word is the operand; nothing is stored.
    define("ICIALLU", CM_ICIALLU, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t) { ++icache_invalidations_; };
    define("ICIMVAU", CM_ICIMVAU, 0, 0);
    define("DCIMVAC", CM_DCIMVAC, 0, 0);
    define("DCISW", CM_DCISW, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        invalidated_.insert(written & SET_WAY_BITS);
    };
    define("DCCMVAU", CM_DCCMVAU, 0, 0);
    define("DCCMVAC", CM_DCCMVAC, 0, 0);
    define("DCCSW", CM_DCCSW, 0, 0);
    define("DCCIMVAC", CM_DCCIMVAC, 0, 0);
    define("DCCISW", CM_DCCISW, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        cleaned_.insert(written & SET_WAY_BITS);
    };
    define("BPIALL", CM_BPIALL, 0, 0);
}

void CacheMaintenance::on_reset()
{
    icache_invalidations_ = 0;
    invalidated_.clear();
    cleaned_.clear();
}

}  // namespace vboard
