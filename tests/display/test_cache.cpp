/*
 * Checks how the cache switches and the frame-buffer memory region are programmed, barrier by
 * barrier, against the recorded bus trace. The per-line part of an expected sequence is built from
 * the geometry the core reports. That geometry and the starting CCR are read before the trace is
 * cleared, so the test's own reads stay out of the comparison. Counters in the maintenance model
 * and queries to the MPU model then confirm the effect.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/board/memory_map.hpp"
#include "firmware/display/cache.hpp"
#include "tests/support/display_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/cortex_m7/cache.hpp"
#include "vboard/cortex_m7/mpu.hpp"

namespace {

using namespace expect;

constexpr uint32_t CCR = 0xE000ED14, CCSIDR = 0xE000ED80, CSSELR = 0xE000ED84;
constexpr uint32_t ICIALLU = 0xE000EF50, DCISW = 0xE000EF60, DCCISW = 0xE000EF74;
constexpr uint32_t MPU_CTRL = 0xE000ED94, MPU_RNR = 0xE000ED98, MPU_RBAR = 0xE000ED9C, MPU_RASR = 0xE000EDA0;
constexpr uint32_t CCR_DC = 1U << 16, CCR_IC = 1U << 17;
constexpr uint32_t FRAME_BUFFERS = board::memory::FRAMEBUFFERS, FRAME_BUFFER_BYTES = board::memory::FRAMEBUFFERS_BYTES;

class CacheTest : public DisplayBoard {
protected:
    uint32_t ccr() { return board.model_at(CCR)->peek(0x14); }
    uint32_t ccsidr() { return board.read(CCSIDR, 4); }
    // Every data-cache line by set and way, sets descending, ways descending within a set.
    static std::vector<Access> every_line(uint32_t operation, uint32_t geometry)
    {
        // Both fields hold the count less one. The 512 lines asserted below are 128 sets of 4
        // ways, from field values 127 and 3.
        const uint32_t sets = ((geometry >> 13) & 0x7FFF) + 1, ways = ((geometry >> 3) & 0x3FF) + 1;
        std::vector<Access> out;
        for (uint32_t set = sets; set-- > 0;) {
            for (uint32_t way = ways; way-- > 0;) {
                // The set number sits from bit 5 up and the way in bits 31:30; the first
                // operation, set 127 and way 3, is 0xC0000FE0.
                out.push_back(W(operation, ((set << 5) & 0x3FE0) | (way << 30)));
            }
        }
        return out;
    }
    static void append(std::vector<Access>& to, const std::vector<Access>& more)
    {
        to.insert(to.end(), more.begin(), more.end());
    }
};

TEST_F(CacheTest, EnablingInvalidatesBothCachesBeforeSwitchingThemOn)
{
    const uint32_t off = ccr();
    const uint32_t geometry = ccsidr();
    board.trace().clear();
    display::cache_enable(1, 1);
    // Writing 0 to CSSELR selects the level 1 data cache, and the barrier makes that take effect
    // before CCSIDR is read.
    std::vector<Access> expected{
        DSB(), ISB(), W(ICIALLU, 0),        DSB(),        ISB(), R(CCR, off),        W(CCR, off | CCR_IC),
        DSB(), ISB(), R(CCR, off | CCR_IC), W(CSSELR, 0), DSB(), R(CCSIDR, geometry)};
    append(expected, every_line(DCISW, geometry));
    append(expected, {DSB(), R(CCR, off | CCR_IC), W(CCR, off | CCR_IC | CCR_DC), DSB(), ISB()});
    EXPECT_TRUE(sequence_is(board.trace().accesses(), expected));
    auto& maintenance = board.get<vboard::CacheMaintenance>();
    EXPECT_EQ(maintenance.lines_invalidated(), 512U);
    EXPECT_EQ(maintenance.lines_cleaned(), 0U);
}

TEST_F(CacheTest, DisablingSwitchesOffFirstThenCleansEveryLine)
{
    board.model_at(CCR)->poke(0x14, ccr() | CCR_IC | CCR_DC);
    const uint32_t on = ccr();
    const uint32_t geometry = ccsidr();
    board.trace().clear();
    display::cache_enable(0, 0);
    // The data cache goes off before the loop so that no new dirty lines appear while it runs.
    // Lines are cleaned as well as invalidated because they may hold data that memory lacks.
    std::vector<Access> expected{DSB(),
                                 ISB(),
                                 R(CCR, on),
                                 W(CCR, on & ~CCR_IC),
                                 W(ICIALLU, 0),
                                 DSB(),
                                 ISB(),
                                 W(CSSELR, 0),
                                 DSB(),
                                 R(CCR, on & ~CCR_IC),
                                 W(CCR, on & ~(CCR_IC | CCR_DC)),
                                 DSB(),
                                 R(CCSIDR, geometry)};
    append(expected, every_line(DCCISW, geometry));
    append(expected, {DSB(), ISB()});
    EXPECT_TRUE(sequence_is(board.trace().accesses(), expected));
    EXPECT_EQ(board.get<vboard::CacheMaintenance>().lines_cleaned(), 512U);
}

TEST_F(CacheTest, ADataCacheAlreadyOnKeepsItsData)
{
    board.model_at(CCR)->poke(0x14, ccr() | CCR_DC);
    // Invalidating a cache in use would throw away written data not yet in memory, so just the
    // instruction cache is switched on.
    display::cache_enable(1, 1);
    EXPECT_EQ(board.get<vboard::CacheMaintenance>().lines_invalidated(), 0U);
    EXPECT_EQ(ccr() & (CCR_IC | CCR_DC), CCR_IC | CCR_DC);
}

TEST_F(CacheTest, FrameBufferRegionForTheTwoAcceptedPlacesAndNoOther)
{
    struct Case {
        uint32_t address;
        std::vector<Access> writes;
        bool buffers_strongly_ordered;
    };
    // A region must be aligned to its size, here 512 KiB, so both places use base 0x24080000 and
    // switch off 64 KiB subregions instead. Mask 0x07 drops the first three, leaving 0x240B0000 to
    // 0x240FFFFF; mask 0xE0 drops the last three, leaving 0x24080000 to 0x240CFFFF, which does not
    // hold all of the frame buffers. MPU_CTRL 5 keeps the default map for other addresses.
    const Case cases[] = {
        {0x240B0000, {W(MPU_RNR, 0), W(MPU_RBAR, 0x24080000), W(MPU_RASR, 0x13000725), W(MPU_CTRL, 5)}, true},
        {0x24080000, {W(MPU_RNR, 0), W(MPU_RBAR, 0x24080000), W(MPU_RASR, 0x1300E025), W(MPU_CTRL, 5)}, false},
        {0x240C0000, {}, false},
        {0x240B0004, {}, false},
    };
    for (const Case& c : cases) {
        power_up();
        display::framebuffer_region_setup(c.address);
        std::vector<Access> expected = c.writes;
        if (!expected.empty()) {
            append(expected, {DSB(), ISB()});
        }
        EXPECT_TRUE(sequence_is(board.trace().accesses(), expected)) << std::hex << c.address;
        EXPECT_EQ(board.get<vboard::Mpu>().strongly_ordered(FRAME_BUFFERS, FRAME_BUFFER_BYTES),
                  c.buffers_strongly_ordered)
            << std::hex << c.address;
    }
}

TEST_F(CacheTest, TheRegionCoversItsThreeHundredAndTwentyKibibytesOnly)
{
    display::framebuffer_region_setup(0x24080000);
    const vboard::Mpu& mpu = board.get<vboard::Mpu>();
    // 0x24080000 + 0x50000 = 0x240D0000, so the other two checks look at the first word past the
    // end and the last word before the start.
    EXPECT_TRUE(mpu.strongly_ordered(0x24080000, 0x50000));
    EXPECT_FALSE(mpu.strongly_ordered(0x240D0000, 4));
    EXPECT_FALSE(mpu.strongly_ordered(0x2407FFFC, 4));
}

}  // namespace
