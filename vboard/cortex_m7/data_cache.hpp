// The core's level-1 data cache as the other bus masters see it. Stores to write-back
// cacheable memory made while the cache is on stay in the cache, out of sight of the LCD-TFT
// controller, until a clean writes their lines back. The model keeps that simply and
// deterministically: the cache never evicts by itself, so the AXI SRAM behind it holds what it
// held when the cache was switched on, brought up to date line by line by the cleans. The core
// itself always sees what it wrote (the board's memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard {

class Board;

constexpr uint32_t DCACHE_LINE_BYTES = 32;
constexpr uint32_t DCACHE_SETS = 128;

class DataCache {
public:
    explicit DataCache(Board& board) : board_(board) {}

    // SCB CCR.DC was written; `invalidated`: every line was invalidated since reset. A cache
    // switched on without that holds garbage, which its write-backs put into memory: the memory
    // behind it then shows garbage to the other bus masters until the lines are cleaned.
    void switched(bool on, bool invalidated = true);
    // The clean operations: one line by address, or every line that a set can hold.
    void clean_line(uint32_t address);
    void clean_set(uint32_t set);
    // What a bus master other than the core reads at [address, address + bytes): where the
    // core's stores may still sit in its cache, memory as it was before them. Null outside RAM.
    [[nodiscard]] const uint8_t* seen_by_bus_master(uint32_t address, std::size_t bytes);
    // Back to reset: the cache off, nothing held.
    void reset();

private:
    void write_back(uint32_t address, uint32_t bytes);

    // The cache's contents as far as the other bus masters can tell.
    struct State {
        bool on = false;
        std::vector<uint8_t> axi_sram_behind;  // AXI SRAM as memory holds it while the cache is on
    };

    Board& board_;
    // The board's MPU, found once: wiring, not state.
    const class Mpu* mpu_ = nullptr;
    State state_;
};

}  // namespace vboard
