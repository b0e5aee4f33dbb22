// The core's memory-protection unit: 16 regions with subregions, and what memory type an
// address then has.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t MPU_TYPE = 0x00;
constexpr uint32_t MPU_CTRL = 0x04;
constexpr uint32_t MPU_RNR = 0x08;
constexpr uint32_t MPU_RBAR = 0x0C;
constexpr uint32_t MPU_RASR = 0x10;
constexpr uint32_t MPU_RBAR_A1 = 0x14;
constexpr uint32_t MPU_RASR_A1 = 0x18;
constexpr uint32_t MPU_RBAR_A2 = 0x1C;
constexpr uint32_t MPU_RASR_A2 = 0x20;
constexpr uint32_t MPU_RBAR_A3 = 0x24;
constexpr uint32_t MPU_RASR_A3 = 0x28;

constexpr unsigned MPU_REGIONS = 16;
constexpr uint32_t MPU_CTRL_ENABLE = 1U << 0;
constexpr uint32_t MPU_CTRL_PRIVDEFENA = 1U << 2;

// The memory type of an address as the core's data side treats it, for a privileged access.
enum class MemoryType : uint8_t {
    strongly_ordered,
    device,
    normal_non_cacheable,
    normal_write_through,
    normal_write_back,
    no_access,  // the MPU is on, no region holds the address and the default map is off
};

class Mpu : public Peripheral {
public:
    explicit Mpu(Placement at);

    [[nodiscard]] uint32_t region_base(unsigned region) const { return state_.regions.at(region).rbar; }
    [[nodiscard]] uint32_t region_attributes(unsigned region) const { return state_.regions.at(region).rasr; }
    // True when every byte of [address, address + bytes) is strongly-ordered memory.
    [[nodiscard]] bool strongly_ordered(uint32_t address, uint32_t bytes) const;
    // The type of one address: from the highest enabled region that holds it, else the default
    // memory map.
    [[nodiscard]] MemoryType memory_type(uint32_t address) const;
    // True when some byte of [address, address + bytes) is write-back cacheable: the core's
    // stores there may stay in its data cache, out of sight of the other bus masters.
    [[nodiscard]] bool write_back_somewhere(uint32_t address, uint32_t bytes) const;
    // Counts every change of the regions or CTRL, so that a caller can keep an answer until then.
    [[nodiscard]] uint64_t generation() const { return generation_; }

private:
    struct Region {
        uint32_t rbar = 0;
        uint32_t rasr = 0;
    };
    void on_reset() override;
    void define_region_alias(const char* rbar_name, uint32_t rbar, const char* rasr_name, uint32_t rasr);
    void write_rbar(uint32_t value);
    // The region that decides for this address: the highest enabled one that holds it, or none.
    [[nodiscard]] const Region* deciding_region(uint32_t address) const;
    // Checks [address, address + bytes) at the step of the smallest region.
    template <typename Test>
    [[nodiscard]] bool every_step(uint32_t address, uint32_t bytes, Test test) const;

    // The regions as the RNR-indexed registers set them.
    struct State {
        std::array<Region, MPU_REGIONS> regions{};
    };

    State state_;
    // Goes on counting across resets, so that an answer kept from before one is never taken as current.
    uint64_t generation_ = 0;
};

}  // namespace vboard
