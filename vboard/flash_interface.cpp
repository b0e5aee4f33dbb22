#include "vboard/flash_interface.hpp"

namespace vboard {

namespace {

// LATENCY = 3 wait states, WRHIGHFREQ = 1.
constexpr uint32_t ACR_RESET = 0x00000013;
constexpr uint32_t ACR_WRITABLE = 0x0000003F;  // LATENCY, WRHIGHFREQ

}  // namespace

// LATENCY reads back what was written at once: the poll after each change ends at the next read.
FlashInterface::FlashInterface() : Peripheral("FLASH", FLASH_BASE, 0x400)
{
    define("ACR", FLASH_ACR, ACR_RESET, ACR_WRITABLE);
}

}  // namespace vboard
