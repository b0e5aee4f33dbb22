// The flash size data word the chip keeps in its system area: the size of the embedded flash in
// KB, read-only. Flash programming tools read it to size the banks.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t FLASH_SIZE_F_SIZE = 0x0C;
constexpr uint16_t FLASH_SIZE_2MB_PARTS = 0x0800;  // KB

class FlashSize : public Peripheral {
public:
    explicit FlashSize(Placement at);
};

}  // namespace vboard
