/*
 * Sets up the MPU, the cache enable bits and the cache maintenance registers with plain bus
 * writes, then checks two results: the memory type the board gives an address, and the bytes
 * another bus master sees behind the data cache. The fixture programs one region and invalidates
 * lines by set and way or by address. The order matters: lines are invalidated after a reset and
 * before CCR.DC is set, because the model otherwise reports garbage. board.memory() is the core's
 * view of a byte and seen_by_bus_master() that of the other masters, so a store not yet cleaned
 * shows as a difference between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/data_cache.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/machine/address_map.hpp"

namespace {

using vboard::MemoryType;

constexpr uint32_t MPU = vboard::MPU_BASE;
constexpr uint32_t CCR = vboard::SCB_BASE + vboard::SCB_CCR;
constexpr uint32_t DCCMVAC = 0xE000EF68;
constexpr uint32_t DCCISW = 0xE000EF74;
constexpr uint32_t ICIALLU = 0xE000EF50, DCIMVAC = 0xE000EF5C, DCISW = 0xE000EF60;
// 128 sets x 4 ways x 32 bytes is 16 KiB in 512 lines. In a set/way operand the set starts at bit
// 5, above the offset within a line, and the way takes the top two bits.
constexpr uint32_t SETS = 128, WAYS = 4, LINE = 32, SET_SHIFT = 5, WAY_SHIFT = 30;
constexpr uint32_t AXI_SRAM = 0x24000000;
constexpr uint32_t BUFFER = 0x240B0000;
// One 512 KiB region over 0x24080000 with subregions 0-2 off: it covers 0x240B0000-0x240FFFFF.
constexpr uint32_t REGION_BASE = 0x24080000;
// The SIZE field starts at bit 1 and holds n for a region of 2^(n+1) bytes: 18 gives 2^19, 512
// KiB.
constexpr uint32_t REGION_SIZE_512K = 18U << 1;
// A set bit switches off one eighth of the region, here 64 KiB. Three of them move the start up by
// 0x30000, from 0x24080000 to BUFFER.
constexpr uint32_t SRD_LOW_THREE = 0x07U << 8;
constexpr uint32_t ENABLE = 1;
constexpr uint32_t AP_FULL = 3U << 24;
// Bit 0 switches the MPU on. Bit 2 keeps the default map as the background for addresses that no
// region covers; without it they have no access.
constexpr uint32_t CTRL_ON_WITH_DEFAULT_MAP = 5, CTRL_ON_ALONE = 1;

// Places the attributes as RASR holds them: TEX from bit 19, S at 18, C at 17, B at 16. tex_c_b(1,
// 1, 1) is 0x000B0000.
uint32_t tex_c_b(uint32_t tex, uint32_t c, uint32_t b, uint32_t s = 0)
{
    return (tex << 19) | (s << 18) | (c << 17) | (b << 16);
}

class MemoryTypes : public ::testing::Test {
protected:
    // RNR goes first because RBAR and RASR act on the region it selects. CTRL goes last, so that
    // after a reset the MPU comes on with the region complete.
    void region(uint32_t attributes, uint32_t ctrl)
    {
        board.write(MPU + vboard::MPU_RNR, 4, 0);
        board.write(MPU + vboard::MPU_RBAR, 4, REGION_BASE);
        board.write(MPU + vboard::MPU_RASR, 4, AP_FULL | attributes | SRD_LOW_THREE | REGION_SIZE_512K | ENABLE);
        board.write(MPU + vboard::MPU_CTRL, 4, ctrl);
    }
    [[nodiscard]] MemoryType type(uint32_t address) { return board.get<vboard::Mpu>().memory_type(address); }
    // Every set and way, as the firmware does before it switches the data cache on; `skip` lines
    // left out at the end.
    void invalidate_by_set_way(uint32_t skip = 0)
    {
        for (uint32_t n = 0; n + skip < SETS * WAYS; ++n) {
            // The way runs fastest: n = 5 is set 1, way 1, written as 0x40000020. A skip of 1
            // therefore leaves out set 127, way 3, and a skip of 512 writes nothing.
            board.write(DCISW, 4, ((n / WAYS) << SET_SHIFT) | ((n % WAYS) << WAY_SHIFT));
        }
    }
    void invalidate_by_address(uint32_t lines)
    {
        for (uint32_t n = 0; n < lines; ++n) {
            // 512 lines in a row are 16 KiB and end at 0x24003FE0, so each of the 128 sets is met
            // four times, once for each way.
            board.write(DCIMVAC, 4, AXI_SRAM + n * LINE);
        }
    }
    vboard::Board board;
};

TEST_F(MemoryTypes, TheDefaultMapAppliesWithTheMpuOffOrAsItsBackground)
{
    struct Case {
        uint32_t address;
        MemoryType type;
    };
    const Case cases[] = {
        {0x08000000, MemoryType::normal_write_through},
        {0x20000000, MemoryType::normal_write_back},
        {0x24000000, MemoryType::normal_write_back},
        {0x50001000, MemoryType::device},
        {0x60000000, MemoryType::normal_write_back},
        {0x90000000, MemoryType::normal_write_through},
        {0xC0000000, MemoryType::device},
        {0xE000ED00, MemoryType::strongly_ordered},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(type(c.address), c.type) << std::hex << c.address << " MPU off";
    }
    // None of the case addresses lies in 0x240B0000-0x240FFFFF, so the region must leave their
    // types as they were with the MPU off.
    region(tex_c_b(0, 0, 0), CTRL_ON_WITH_DEFAULT_MAP);
    for (const Case& c : cases) {
        EXPECT_EQ(type(c.address), c.type) << std::hex << c.address << " outside the region";
    }
    region(tex_c_b(0, 0, 0), CTRL_ON_ALONE);
    EXPECT_EQ(type(AXI_SRAM), MemoryType::no_access);
}

TEST_F(MemoryTypes, ARegionsTexCAndBGiveItsType)
{
    struct Case {
        const char* what;
        uint32_t attributes;
        MemoryType type;
    };
    // With TEX 1xx, C and B give the inner policy and the low bits of TEX the outer one. The last
    // TEX 1xx row has a cacheable outer policy (3) and an inner one of 0, and must still come out
    // non-cacheable: the inner policy decides.
    const Case cases[] = {
        {"strongly ordered", tex_c_b(0, 0, 0), MemoryType::strongly_ordered},
        {"device", tex_c_b(0, 0, 1), MemoryType::device},
        {"write-through", tex_c_b(0, 1, 0), MemoryType::normal_write_through},
        {"write-back", tex_c_b(0, 1, 1), MemoryType::normal_write_back},
        {"non-cacheable", tex_c_b(1, 0, 0), MemoryType::normal_non_cacheable},
        {"write-back, write-allocate", tex_c_b(1, 1, 1), MemoryType::normal_write_back},
        {"device, not shareable", tex_c_b(2, 0, 0), MemoryType::device},
        {"inner write-back (TEX 1xx)", tex_c_b(4, 0, 1), MemoryType::normal_write_back},
        {"inner non-cacheable (TEX 1xx)", tex_c_b(7, 0, 0), MemoryType::normal_non_cacheable},
        {"shareable write-back: the core does not cache it", tex_c_b(1, 1, 1, 1), MemoryType::normal_non_cacheable},
    };
    for (const Case& c : cases) {
        region(c.attributes, CTRL_ON_WITH_DEFAULT_MAP);
        EXPECT_EQ(type(BUFFER), c.type) << c.what;
        // 0x240A0000 is the start of subregion 2, the last one switched off, so the background map
        // answers there.
        EXPECT_EQ(type(0x240A0000), MemoryType::normal_write_back) << c.what << ": a disabled subregion";
    }
}

// With the data cache on, the controller reads write-back memory as it was before the core's
// stores, until a clean writes them back.
TEST_F(MemoryTypes, ABusMasterSeesStoresToWriteBackMemoryOnlyOnceCleaned)
{
    struct Case {
        const char* what;
        bool region_strongly_ordered;
        uint32_t clean_address, clean_set_way;  // 0: no clean
        bool sees_the_store;
    };
    // Any address in the line will do for a clean: BUFFER + 4 shares the line of BUFFER, BUFFER +
    // 32 is the next one. Bits 11:5 of BUFFER are 0, which puts it in set 0.
    const Case cases[] = {
        {"write-back, no clean", false, 0, 0, false},
        {"write-back, the line cleaned by address", false, BUFFER + 4, 0, true},
        {"write-back, its set cleaned (set 0, way 3)", false, 0, 3U << 30, true},
        {"write-back, another line cleaned", false, BUFFER + 32, 0, false},
        {"strongly ordered", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.reset();
        std::memset(board.memory(BUFFER, 4), 0x11, 4);
        // Without this, setting DC would leave the other masters seeing garbage instead of the
        // 0x11 written above.
        invalidate_by_set_way();
        region(c.region_strongly_ordered ? tex_c_b(0, 0, 0) : tex_c_b(1, 1, 1), CTRL_ON_WITH_DEFAULT_MAP);
        board.write(CCR, 4, board.read(CCR, 4) | vboard::SCB_CCR_DC);
        std::memset(board.memory(BUFFER, 4), 0x22, 4);  // the core's store
        if (c.clean_address != 0) {
            board.write(DCCMVAC, 4, c.clean_address);
        }
        if (c.clean_set_way != 0) {
            board.write(DCCISW, 4, c.clean_set_way);
        }
        EXPECT_EQ(board.data_cache().seen_by_bus_master(BUFFER, 4)[0], c.sees_the_store ? 0x22 : 0x11);
        EXPECT_EQ(board.memory(BUFFER, 4)[0], 0x22) << "the core sees what it wrote";
    }
    board.write(CCR, 4, board.read(CCR, 4) & ~vboard::SCB_CCR_DC);
    EXPECT_EQ(board.data_cache().seen_by_bus_master(BUFFER, 4)[0], 0x22) << "with the cache off";
}

// The caches hold garbage after reset: switching one on before it was invalidated whole is told
// once until reset, and memory behind the data cache then shows garbage to the other masters.
TEST_F(MemoryTypes, ACacheSwitchedOnBeforeItWasInvalidatedWholeIsTold)
{
    struct Case {
        const char* what;
        uint32_t set_way_lines_skipped;  // SETS * WAYS: no DCISW at all
        uint32_t lines_by_address;
        bool icache_invalidated;
        bool garbage;  // what the other bus masters see behind the data cache
        std::vector<std::string> lines;
    };
    const char* const DIRTY_DCACHE_ALL =
        "SCB CCR: DC set with 512 of 512 data-cache lines not invalidated since reset: the cache holds garbage";
    // A single line left over is enough: AXI_SRAM falls in set 0, whose four ways were
    // invalidated, yet with set 127, way 3 missing it is still expected to show garbage.
    const std::vector<Case> cases = {
        {"every set and way", 0, 0, true, false, {}},
        {"every line by address", SETS * WAYS, SETS * WAYS, true, false, {}},
        {"one way of one set left",
         1,
         0,
         true,
         true,
         {"SCB CCR: DC set with 1 of 512 data-cache lines not invalidated since reset: the cache holds garbage"}},
        {"nothing",
         SETS * WAYS,
         0,
         false,
         true,
         {DIRTY_DCACHE_ALL, "SCB CCR: IC set with no ICIALLU since reset: the instruction cache holds garbage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.reset();
        // The board is shared by the cases, so what was reported before this one is left out of
        // the comparison by its count.
        const std::size_t before = board.reports().size();
        std::memset(board.memory(AXI_SRAM, 4), 0x11, 4);
        invalidate_by_set_way(c.set_way_lines_skipped);
        invalidate_by_address(c.lines_by_address);
        if (c.icache_invalidated) {
            board.write(ICIALLU, 4, 0);
        }
        // The second switch-on must add no line, since each cache is reported once until the next
        // reset.
        for (int twice = 0; twice < 2; ++twice) {
            board.write(CCR, 4, board.read(CCR, 4) | vboard::SCB_CCR_IC | vboard::SCB_CCR_DC);
            board.write(CCR, 4, board.read(CCR, 4) & ~(vboard::SCB_CCR_IC | vboard::SCB_CCR_DC));
        }
        // The loop ends with both caches off. The data cache has to be on for the last check, as
        // memory is seen directly without it.
        board.write(CCR, 4, board.read(CCR, 4) | vboard::SCB_CCR_DC);
        EXPECT_EQ(std::vector<std::string>(board.reports().begin() + static_cast<std::ptrdiff_t>(before),
                                           board.reports().end()),
                  c.lines);
        EXPECT_EQ(board.data_cache().seen_by_bus_master(AXI_SRAM, 4)[0] != 0x11, c.garbage);
    }
}

}  // namespace
