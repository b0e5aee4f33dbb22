// A debug component's register block: its registers, and at the top of its 4 KiB the CoreSight
// identification (peripheral and component ids) that a debugger walking the ROM tables reads.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/bus/peripheral.hpp"

namespace emu {

constexpr uint32_t COMPONENT_SIZE = 0x1000;
constexpr uint32_t CIDR_CLASS_ROM_TABLE = 0x1;
constexpr uint32_t CIDR_CLASS_GENERIC_IP = 0xE;

class CoreSightComponent : public vboard::Peripheral {
public:
    CoreSightComponent(std::string name, uint32_t base) : Peripheral(std::move(name), {base, COMPONENT_SIZE}) {}

protected:
    // Designer Arm (JEP106 0x3B, bank 5); `part` the component's part number.
    void define_identity(uint32_t part, uint32_t component_class);
};

}  // namespace emu
