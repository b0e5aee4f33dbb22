/*
 * Models the MPU's register window and answers whether memory is strongly ordered. RNR selects one
 * entry of regions_, and all four RBAR/RASR pairs read and write that entry. The queries use CTRL
 * and regions_ afresh on each call, so a register write counts from the next query on.
 */
#include "vboard/mpu.hpp"

namespace vboard {

namespace {

constexpr uint32_t TYPE_SIXTEEN_REGIONS = 0x00001000;  // DREGION = 16, unified
constexpr uint32_t CTRL_WRITABLE = 0x7;
constexpr uint32_t RNR_WRITABLE = 0xFF;
constexpr uint32_t RBAR_ADDR = 0xFFFFFFE0;
constexpr uint32_t RBAR_VALID = 1U << 4;
constexpr uint32_t RBAR_REGION = 0xF;
constexpr uint32_t RASR_WRITABLE = 0x173FFF3F;
constexpr uint32_t RASR_ENABLE = 1U << 0;
constexpr unsigned RASR_SIZE_SHIFT = 1;
constexpr uint32_t RASR_SIZE_MASK = 0x1F;
constexpr unsigned RASR_SRD_SHIFT = 8;
constexpr uint32_t RASR_SRD_MASK = 0xFF;
constexpr uint32_t RASR_TEX_C_B = 0x003B0000;  // TEX 21:19, C 17, B 16
constexpr uint64_t SUBREGIONS = 8;
constexpr uint64_t SMALLEST_SUBREGIONED = 256;
constexpr uint32_t CHECK_STEP = 32;  // the smallest region

}  // namespace

Mpu::Mpu() : Peripheral("MPU", MPU_BASE, MPU_SIZE)
{
    define_read_only("TYPE", MPU_TYPE, TYPE_SIXTEEN_REGIONS);
    define("CTRL", MPU_CTRL, 0, CTRL_WRITABLE);
    define("RNR", MPU_RNR, 0, RNR_WRITABLE);
    define_region_alias("RBAR", MPU_RBAR, "RASR", MPU_RASR);
    define_region_alias("RBAR_A1", MPU_RBAR_A1, "RASR_A1", MPU_RASR_A1);
    define_region_alias("RBAR_A2", MPU_RBAR_A2, "RASR_A2", MPU_RASR_A2);
    define_region_alias("RBAR_A3", MPU_RBAR_A3, "RASR_A3", MPU_RASR_A3);
}

// RBAR and RASR show the region that RNR selects; the aliases are the same registers.
void Mpu::define_region_alias(const char* rbar_name, uint32_t rbar, const char* rasr_name, uint32_t rasr)
{
    Register& base = define(rbar_name, rbar, 0, 0);
    base.on_read = [this](uint32_t) {
        const uint32_t rnr = peek(MPU_RNR);
        // RNR can hold up to 255, so numbers past the last region read 0 and their writes are
        // dropped.
        return rnr < MPU_REGIONS ? (regions_[rnr].rbar | rnr) : 0U;
    };
    base.on_write = [this](uint32_t, uint32_t, uint32_t written) { write_rbar(written); };
    Register& attributes = define(rasr_name, rasr, 0, 0);
    attributes.on_read = [this](uint32_t) {
        const uint32_t rnr = peek(MPU_RNR);
        return rnr < MPU_REGIONS ? regions_[rnr].rasr : 0U;
    };
    attributes.on_write = [this](uint32_t, uint32_t, uint32_t written) {
        const uint32_t rnr = peek(MPU_RNR);
        if (rnr < MPU_REGIONS) {
            regions_[rnr].rasr = written & RASR_WRITABLE;
        }
    };
}

void Mpu::write_rbar(uint32_t value)
{
    // VALID moves RNR first, so the base lands in the named region and later RASR writes follow
    // it: 0x24000013 selects region 3 and sets its base to 0x24000000.
    if ((value & RBAR_VALID) != 0) {
        poke(MPU_RNR, value & RBAR_REGION);
    }
    const uint32_t rnr = peek(MPU_RNR);
    if (rnr < MPU_REGIONS) {
        regions_[rnr].rbar = value & RBAR_ADDR;
    }
}

void Mpu::on_reset() { regions_ = {}; }

bool Mpu::address_strongly_ordered(uint32_t address) const
{
    if ((peek(MPU_CTRL) & MPU_CTRL_ENABLE) == 0) {
        return false;  // the default memory map: RAM is normal memory
    }
    // Runs from region 15 down, because the highest matching region decides even where a lower one
    // differs.
    for (unsigned n = MPU_REGIONS; n-- > 0;) {
        const Region& r = regions_[n];
        if ((r.rasr & RASR_ENABLE) == 0) {
            continue;
        }
        // A size field of 4 gives 32 bytes and 31 gives 4 GiB, which needs 64 bits.
        const uint64_t size = 1ULL << (((r.rasr >> RASR_SIZE_SHIFT) & RASR_SIZE_MASK) + 1U);
        const uint64_t base = r.rbar & ~(size - 1U);
        if (address < base || address - base >= size) {
            continue;
        }
        if (size >= SMALLEST_SUBREGIONED) {
            // In a 256-byte region each subregion has 32 bytes: offset 0x50 falls in subregion 2,
            // and if SRD bit 2 is set the search goes on to lower regions.
            const uint64_t subregion = (address - base) / (size / SUBREGIONS);
            if ((((r.rasr >> RASR_SRD_SHIFT) & RASR_SRD_MASK) >> subregion) & 1U) {
                continue;
            }
        }
        // Strongly ordered means TEX, C and B are all 0; the shareable bit 18 is outside the mask.
        return (r.rasr & RASR_TEX_C_B) == 0;
    }
    return false;  // the default map (PRIVDEFENA) or a fault: not strongly ordered either way
}

bool Mpu::strongly_ordered(uint32_t address, uint32_t bytes) const
{
    if (bytes == 0) {
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(address) + bytes;
    for (uint64_t a = address; a < end; a += CHECK_STEP) {
        if (!address_strongly_ordered(static_cast<uint32_t>(a))) {
            return false;
        }
    }
    // The steps can miss the last block: 8 bytes from 0x2000001C are tested only at the start,
    // while the last byte, 0x20000023, lies in the next 32-byte block.
    return address_strongly_ordered(static_cast<uint32_t>(end - 1U));
}

}  // namespace vboard
