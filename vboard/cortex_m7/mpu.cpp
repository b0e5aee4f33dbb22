/*
 * Answers what type of memory an address has under the current MPU setup. Register writes fill a
 * table of regions, one at a time, through the region that RNR selects; memory_type() searches
 * that table or the default map and decodes the attributes it finds. The range queries at the end
 * sample memory_type() in steps, and DataCache uses one of them to tell where stores may be hidden
 * from other bus masters.
 */
#include "vboard/cortex_m7/mpu.hpp"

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
constexpr unsigned RASR_B_SHIFT = 16;
constexpr unsigned RASR_C_SHIFT = 17;
constexpr unsigned RASR_S_SHIFT = 18;
constexpr unsigned RASR_TEX_SHIFT = 19;
constexpr uint32_t RASR_TEX_MASK = 0x7;
constexpr uint32_t TEX_CACHE_POLICIES = 0x4;  // TEX 1xx: C and B give the inner cache policy
constexpr uint64_t SUBREGIONS = 8;
constexpr uint64_t SMALLEST_SUBREGIONED = 256;
constexpr uint32_t CHECK_STEP = 32;  // the smallest region

// The Armv7-M default memory map, for privileged accesses.
struct DefaultRange {
    // 64 bits wide because the last range ends at 0x100000000, past what uint32_t holds.
    uint64_t end;  // exclusive
    MemoryType type;
};
// Must stay in ascending order: default_type() takes the first range whose end lies above the
// address, so 0x24000000 passes the first entry and stops at the second.
constexpr DefaultRange DEFAULT_MAP[] = {
    {0x20000000, MemoryType::normal_write_through},  // code
    {0x40000000, MemoryType::normal_write_back},     // SRAM: write-back, write-allocate
    {0x60000000, MemoryType::device},                // peripherals
    {0x80000000, MemoryType::normal_write_back},     // external RAM
    {0xA0000000, MemoryType::normal_write_through},  // external RAM
    {0xE0000000, MemoryType::device},                // external devices
    {0x100000000, MemoryType::strongly_ordered},     // the system area
};

MemoryType default_type(uint32_t address)
{
    for (const DefaultRange& r : DEFAULT_MAP) {
        if (address < r.end) {
            return r.type;
        }
    }
    return MemoryType::strongly_ordered;
}

// C is the high bit of the policy and B the low one. Policies 1 and 3 differ in write allocation,
// which MemoryType does not tell apart.
MemoryType policy_type(uint32_t policy)
{
    static constexpr MemoryType POLICIES[] = {MemoryType::normal_non_cacheable, MemoryType::normal_write_back,
                                              MemoryType::normal_write_through, MemoryType::normal_write_back};
    return POLICIES[policy & 3U];
}

// TEX, C and B of a region's attributes. The core keeps shareable normal memory out of its data
// cache (unless CACR.SIWT makes it write-through), so for the data side it is not write-back.
MemoryType region_type(uint32_t rasr)
{
    const uint32_t tex = (rasr >> RASR_TEX_SHIFT) & RASR_TEX_MASK;
    const uint32_t cb = (((rasr >> RASR_C_SHIFT) & 1U) << 1) | ((rasr >> RASR_B_SHIFT) & 1U);
    const bool shareable = ((rasr >> RASR_S_SHIFT) & 1U) != 0;
    MemoryType type = MemoryType::normal_non_cacheable;
    if ((tex & TEX_CACHE_POLICIES) != 0) {
        type = policy_type(cb);
    } else if (tex == 0) {
        static constexpr MemoryType TEX0[] = {MemoryType::strongly_ordered, MemoryType::device,
                                              MemoryType::normal_write_through, MemoryType::normal_write_back};
        type = TEX0[cb];
    } else if (tex == 1) {
        type = cb == 3 ? MemoryType::normal_write_back : MemoryType::normal_non_cacheable;
    } else if (tex == 2) {
        type = MemoryType::device;
    }
    if (shareable && (type == MemoryType::normal_write_back || type == MemoryType::normal_write_through)) {
        type = MemoryType::normal_non_cacheable;
    }
    return type;
}

}  // namespace

Mpu::Mpu(Placement at) : Peripheral("MPU", at)
{
    define_read_only("TYPE", MPU_TYPE, TYPE_SIXTEEN_REGIONS);
    define("CTRL", MPU_CTRL, 0, CTRL_WRITABLE).on_write = [this](uint32_t, uint32_t, uint32_t) { ++generation_; };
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
    // The stored base has its low five bits clear, leaving room for the region number: region 3 at
    // 0x20000000 reads as 0x20000003.
    base.on_read = [this](uint32_t) {
        const uint32_t rnr = peek(MPU_RNR);
        return rnr < MPU_REGIONS ? (state_.regions[rnr].rbar | rnr) : 0U;
    };
    base.on_write = [this](uint32_t, uint32_t, uint32_t written) { write_rbar(written); };
    Register& attributes = define(rasr_name, rasr, 0, 0);
    attributes.on_read = [this](uint32_t) {
        const uint32_t rnr = peek(MPU_RNR);
        return rnr < MPU_REGIONS ? state_.regions[rnr].rasr : 0U;
    };
    attributes.on_write = [this](uint32_t, uint32_t, uint32_t written) {
        const uint32_t rnr = peek(MPU_RNR);
        // RNR takes eight bits and can name a region that does not exist; such a write changes no
        // region.
        if (rnr < MPU_REGIONS) {
            state_.regions[rnr].rasr = written & RASR_WRITABLE;
        }
        ++generation_;
    };
}

void Mpu::write_rbar(uint32_t value)
{
    // VALID moves RNR too, so a RASR write that follows reaches the same region. Writing
    // 0x24000012 selects region 2 and gives it base 0x24000000.
    if ((value & RBAR_VALID) != 0) {
        poke(MPU_RNR, value & RBAR_REGION);
    }
    const uint32_t rnr = peek(MPU_RNR);
    if (rnr < MPU_REGIONS) {
        state_.regions[rnr].rbar = value & RBAR_ADDR;
    }
    ++generation_;
}

void Mpu::on_reset()
{
    state_ = {};
    // Kept outside state_, so a reset advances it instead of returning it to an earlier value.
    ++generation_;
}

// Where regions overlap the highest-numbered one decides, hence the downward search. Null means
// that no enabled region covers the address.
const Mpu::Region* Mpu::deciding_region(uint32_t address) const
{
    for (unsigned n = MPU_REGIONS; n-- > 0;) {
        const Region& r = state_.regions[n];
        if ((r.rasr & RASR_ENABLE) == 0) {
            continue;
        }
        // A SIZE field of 4 gives 32 bytes and 31 gives 4 GiB, which needs the 64-bit type.
        const uint64_t size = 1ULL << (((r.rasr >> RASR_SIZE_SHIFT) & RASR_SIZE_MASK) + 1U);
        const uint64_t base = r.rbar & ~(size - 1U);
        if (address < base || address - base >= size) {
            continue;
        }
        // In a 4 KiB region a subregion is 0x200 bytes, so offset 0x450 is in subregion 2. If its
        // SRD bit is set, the search goes on to lower-numbered regions.
        if (size >= SMALLEST_SUBREGIONED) {
            const uint64_t subregion = (address - base) / (size / SUBREGIONS);
            if ((((r.rasr >> RASR_SRD_SHIFT) & RASR_SRD_MASK) >> subregion) & 1U) {
                continue;
            }
        }
        return &r;
    }
    return nullptr;
}

MemoryType Mpu::memory_type(uint32_t address) const
{
    const uint32_t ctrl = peek(MPU_CTRL);
    if ((ctrl & MPU_CTRL_ENABLE) == 0) {
        return default_type(address);
    }
    if (const Region* r = deciding_region(address)) {
        return region_type(r->rasr);
    }
    return (ctrl & MPU_CTRL_PRIVDEFENA) != 0 ? default_type(address) : MemoryType::no_access;
}

template <typename Test>
bool Mpu::every_step(uint32_t address, uint32_t bytes, Test test) const
{
    if (bytes == 0) {
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(address) + bytes;
    for (uint64_t a = address; a < end; a += CHECK_STEP) {
        if (!test(memory_type(static_cast<uint32_t>(a)))) {
            return false;
        }
    }
    // An unaligned range can end in a block that the steps miss: 8 bytes from 0x2000001C are
    // sampled once, yet end at 0x20000023.
    return test(memory_type(static_cast<uint32_t>(end - 1U)));
}

bool Mpu::strongly_ordered(uint32_t address, uint32_t bytes) const
{
    return every_step(address, bytes, [](MemoryType t) { return t == MemoryType::strongly_ordered; });
}

bool Mpu::write_back_somewhere(uint32_t address, uint32_t bytes) const
{
    // For an empty range every_step() returns false, which the negation would turn into true,
    // hence the separate test of bytes.
    return bytes != 0 && !every_step(address, bytes, [](MemoryType t) { return t != MemoryType::normal_write_back; });
}

}  // namespace vboard
