#include "vboard/cortex_m7/data_cache.hpp"

#include <algorithm>
#include <cstring>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/mpu.hpp"

namespace vboard {

namespace {

// A fixed pattern, so that runs repeat: a 32-bit xorshift from a constant seed.
constexpr uint32_t GARBAGE_SEED = 0x9E3779B9;

void fill_with_garbage(std::vector<uint8_t>& bytes)
{
    uint32_t x = GARBAGE_SEED;
    for (uint8_t& b : bytes) {
        x ^= x << 13U;
        x ^= x >> 17U;
        x ^= x << 5U;
        b = static_cast<uint8_t>(x);
    }
}

}  // namespace

void DataCache::switched(bool on, bool invalidated)
{
    if (on == state_.on) {
        return;
    }
    state_.on = on;
    if (on) {
        const Ram& ram = board_.axi_sram();
        state_.axi_sram_behind.assign(ram.at(ram.base()), ram.at(ram.base()) + ram.size());
        if (!invalidated) {
            fill_with_garbage(state_.axi_sram_behind);
        }
    } else {
        // Switching the cache off does not write it back (the firmware cleans first); what the
        // controller sees from now on is memory as the core sees it.
        state_.axi_sram_behind.clear();
    }
}

void DataCache::write_back(uint32_t address, uint32_t bytes)
{
    const Ram& ram = board_.axi_sram();
    if (state_.axi_sram_behind.empty() || !ram.contains(address, bytes)) {
        return;
    }
    std::memcpy(state_.axi_sram_behind.data() + (address - ram.base()), ram.at(address), bytes);
}

void DataCache::clean_line(uint32_t address) { write_back(address & ~(DCACHE_LINE_BYTES - 1U), DCACHE_LINE_BYTES); }

// A set holds the lines whose address bits 11:5 name it: one line in every 4 KiB.
void DataCache::clean_set(uint32_t set)
{
    const Ram& ram = board_.axi_sram();
    const uint32_t stride = DCACHE_SETS * DCACHE_LINE_BYTES;
    for (uint32_t line = ram.base() + (set % DCACHE_SETS) * DCACHE_LINE_BYTES; line < ram.base() + ram.size();
         line += stride) {
        write_back(line, DCACHE_LINE_BYTES);
    }
}

const uint8_t* DataCache::seen_by_bus_master(uint32_t address, std::size_t bytes)
{
    const uint8_t* memory = board_.memory(address, bytes);
    if (memory == nullptr || !state_.on || state_.axi_sram_behind.empty() ||
        !board_.axi_sram().contains(address, bytes)) {
        return memory;
    }
    if (mpu_ == nullptr) {
        mpu_ = board_.find<Mpu>();
    }
    if (mpu_ == nullptr || !mpu_->write_back_somewhere(address, static_cast<uint32_t>(bytes))) {
        return memory;
    }
    return state_.axi_sram_behind.data() + (address - board_.axi_sram().base());
}

void DataCache::reset() { state_ = {}; }

}  // namespace vboard
