// The embedded flash interface: the access control register with its wait states.
#pragma once

#include <cstdint>

#include "vboard/peripheral.hpp"

namespace vboard {

constexpr uint32_t FLASH_BASE = 0x52002000;
constexpr uint32_t FLASH_ACR = 0x00;

class FlashInterface : public Peripheral {
public:
    FlashInterface();
    [[nodiscard]] uint32_t latency() const { return peek(FLASH_ACR) & 0xFU; }
};

}  // namespace vboard
