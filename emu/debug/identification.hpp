// What a debugger reads to learn which core and debug components it has: the ROM tables the
// access ports' BASE registers point at, and the FPU's feature registers (MVFR0-2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/debug/coresight_component.hpp"

namespace emu {

class RomTable : public CoreSightComponent {
public:
    // `components`: the base addresses the table lists, in order.
    RomTable(std::string name, uint32_t base, uint32_t part, const std::vector<uint32_t>& components);
};

class FeatureRegisters : public vboard::Peripheral {
public:
    FeatureRegisters();
};

}  // namespace emu
