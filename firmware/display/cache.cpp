#include "firmware/display/cache.hpp"

#include "firmware/board/memory_map.hpp"
#include "firmware/board/reg.hpp"

namespace display {

namespace {

constexpr uint32_t SCB_CCR = 0xE000ED14;
struct ScbCcsidr;
constexpr reg::Register<ScbCcsidr> SCB_CCSIDR{0xE000ED80};
constexpr uint32_t SCB_CSSELR = 0xE000ED84;
constexpr uint32_t SCB_ICIALLU = 0xE000EF50;
constexpr uint32_t SCB_DCISW = 0xE000EF60;
constexpr uint32_t SCB_DCCISW = 0xE000EF74;

constexpr uint32_t CCR_IC = 1U << 17;
constexpr uint32_t CCR_DC = 1U << 16;
constexpr uint32_t CSSELR_L1_DATA = 0;
constexpr reg::Field<ScbCcsidr> CCSIDR_NUMSETS{13, 15};
constexpr reg::Field<ScbCcsidr> CCSIDR_ASSOCIATIVITY{3, 10};
// Set/way operand: 32-byte lines put the set at bit 5, four ways put the way at bit 30.
constexpr unsigned SET_SHIFT = 5;
constexpr uint32_t SET_MASK = 0x3FE0;
constexpr unsigned WAY_SHIFT = 30;

constexpr uint32_t MPU_CTRL = 0xE000ED94;
constexpr uint32_t MPU_RNR = 0xE000ED98;
constexpr uint32_t MPU_RBAR = 0xE000ED9C;
constexpr uint32_t MPU_RASR = 0xE000EDA0;

constexpr uint32_t REGION_BLOCK_MASK = 0x7FFFF;  // a 512 KiB region: 19 address bits
constexpr uint32_t UPPER_SUBREGIONS_OFFSET = 0x30000;
constexpr uint32_t SRD_LAST_THREE = 0xE0;   // subregions 5, 6, 7 off
constexpr uint32_t SRD_FIRST_THREE = 0x07;  // subregions 0, 1, 2 off
constexpr unsigned RASR_SRD_SHIFT = 8;
// XN, full access, strongly ordered (TEX 000, C 0, B 0), 512 KiB, enabled.
constexpr uint32_t RASR_STRONGLY_ORDERED_512K = 0x13000025;
constexpr uint32_t MPU_CTRL_ENABLE_PRIVDEFENA = 0x5;

void barriers()
{
    reg::dsb();
    reg::isb();
}

uint32_t set_way(uint32_t set, uint32_t way) { return ((set << SET_SHIFT) & SET_MASK) | (way << WAY_SHIFT); }

// Every line of the level-1 data cache, sets descending and ways descending within each set.
void for_each_data_line(uint32_t operation)
{
    const uint32_t ccsidr = reg::read32(SCB_CCSIDR);
    const uint32_t sets = CCSIDR_NUMSETS.get(ccsidr) + 1U;
    const uint32_t ways = CCSIDR_ASSOCIATIVITY.get(ccsidr) + 1U;
    for (uint32_t set = sets; set-- > 0;) {
        for (uint32_t way = ways; way-- > 0;) {
            reg::write32(operation, set_way(set, way));
        }
    }
}

void instruction_cache(bool on)
{
    if (on) {
        reg::write32(SCB_ICIALLU, 0);
        barriers();
        reg::set_bits(SCB_CCR, CCR_IC);
    } else {
        reg::clear_bits(SCB_CCR, CCR_IC);
        reg::write32(SCB_ICIALLU, 0);
    }
}

void data_cache(bool on)
{
    if (on) {
        // A cache that is already on holds data not yet written back: invalidating it would
        // lose that, so it is left as it is.
        if ((reg::read32(SCB_CCR) & CCR_DC) != 0) {
            return;
        }
        reg::write32(SCB_CSSELR, CSSELR_L1_DATA);
        reg::dsb();
        for_each_data_line(SCB_DCISW);
        reg::dsb();
        reg::set_bits(SCB_CCR, CCR_DC);
    } else {
        // Off first, then clean and invalidate, so that no written data stays behind.
        reg::write32(SCB_CSSELR, CSSELR_L1_DATA);
        reg::dsb();
        reg::clear_bits(SCB_CCR, CCR_DC);
        reg::dsb();
        for_each_data_line(SCB_DCCISW);
    }
}

}  // namespace

void cache_enable(uint32_t icache, uint32_t dcache)
{
    barriers();
    instruction_cache(icache != 0);
    barriers();
    data_cache(dcache != 0);
    barriers();
}

void framebuffer_region_setup(uint32_t address)
{
    const uint32_t base = address & ~REGION_BLOCK_MASK;
    uint32_t disabled_subregions = 0;
    if (address == base) {
        disabled_subregions = SRD_LAST_THREE;
    } else if (address == base + UPPER_SUBREGIONS_OFFSET) {
        disabled_subregions = SRD_FIRST_THREE;
    } else {
        return;
    }
    reg::write32(MPU_RNR, board::memory::FRAMEBUFFER_MPU_REGION);
    reg::write32(MPU_RBAR, base);
    reg::write32(MPU_RASR, RASR_STRONGLY_ORDERED_512K | (disabled_subregions << RASR_SRD_SHIFT));
    reg::write32(MPU_CTRL, MPU_CTRL_ENABLE_PRIVDEFENA);
    barriers();
}

}  // namespace display
