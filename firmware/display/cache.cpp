#include "firmware/display/cache.hpp"

#include "firmware/board/memory_map.hpp"
#include "firmware/board/mpu.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/scb.hpp"

namespace display {

namespace {

using board::mpu::RASR_SRD;
namespace mpu = board::mpu;
namespace scb = board::scb;

constexpr uint32_t REGION_BLOCK_MASK = 0x7FFFF;  // a 512 KiB region: 19 address bits
constexpr uint32_t UPPER_SUBREGIONS_OFFSET = 0x30000;
constexpr uint32_t SRD_LAST_THREE = 0xE0;   // subregions 5, 6, 7 off
constexpr uint32_t SRD_FIRST_THREE = 0x07;  // subregions 0, 1, 2 off
// Never executed from, full access, strongly ordered, 512 KiB, enabled.
constexpr reg::Value<mpu::Rasr> RASR_FRAMEBUFFER = mpu::RASR_XN.mask() | mpu::RASR_AP(mpu::AP_FULL_ACCESS) |
                                                   mpu::STRONGLY_ORDERED | mpu::RASR_SIZE(mpu::SIZE_512K) |
                                                   mpu::RASR_ENABLE.mask();
constexpr reg::Value<mpu::Ctrl> CTRL_ON_WITH_DEFAULT_MAP = mpu::CTRL_ENABLE.mask() | mpu::CTRL_PRIVDEFENA.mask();

void barriers()
{
    reg::dsb();
    reg::isb();
}

reg::Value<scb::SetWay> set_way(uint32_t set, uint32_t way)
{
    return reg::Value<scb::SetWay>{(set << scb::SETWAY_SET.shift) & scb::SETWAY_SET.Bits::mask()} |
           reg::Value<scb::SetWay>{way << scb::SETWAY_WAY.shift};
}

// Every line of the level-1 data cache, sets descending and ways descending within each set.
void for_each_data_line(reg::Register<scb::SetWay> operation)
{
    const reg::Value<scb::Ccsidr> ccsidr = reg::read32(scb::CCSIDR);
    const uint32_t sets = scb::CCSIDR_NUMSETS.get(ccsidr) + 1U;
    const uint32_t ways = scb::CCSIDR_ASSOCIATIVITY.get(ccsidr) + 1U;
    for (uint32_t set = sets; set-- > 0;) {
        for (uint32_t way = ways; way-- > 0;) {
            reg::write32(operation, set_way(set, way));
        }
    }
}

void instruction_cache(bool on)
{
    if (on) {
        reg::write32(scb::ICIALLU, scb::ICIALLU_ANY);
        barriers();
        reg::set_bits(scb::CCR, scb::CCR_IC.mask());
    } else {
        reg::clear_bits(scb::CCR, scb::CCR_IC.mask());
        reg::write32(scb::ICIALLU, scb::ICIALLU_ANY);
    }
}

void data_cache(bool on)
{
    if (on) {
        // A cache that is already on holds data not yet written back: invalidating it would
        // lose that, so it is left as it is.
        if ((reg::read32(scb::CCR) & scb::CCR_DC.mask()).bits != 0) {
            return;
        }
        reg::write32(scb::CSSELR, scb::CSSELR_L1_DATA);
        reg::dsb();
        for_each_data_line(reg::Register<scb::SetWay>{scb::DCISW.address});
        reg::dsb();
        reg::set_bits(scb::CCR, scb::CCR_DC.mask());
    } else {
        // Off first, then clean and invalidate, so that no written data stays behind.
        reg::write32(scb::CSSELR, scb::CSSELR_L1_DATA);
        reg::dsb();
        reg::clear_bits(scb::CCR, scb::CCR_DC.mask());
        reg::dsb();
        for_each_data_line(reg::Register<scb::SetWay>{scb::DCCISW.address});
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
    reg::write32(mpu::RNR, mpu::region(board::memory::FRAMEBUFFER_MPU_REGION));
    reg::write32(mpu::RBAR, mpu::base(base));
    reg::write32(mpu::RASR, RASR_FRAMEBUFFER | RASR_SRD(disabled_subregions));
    reg::write32(mpu::CTRL, CTRL_ON_WITH_DEFAULT_MAP);
    barriers();
}

}  // namespace display
