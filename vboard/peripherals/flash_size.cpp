/*
 * Serves the flash size as one read-only register holding 0x0800, or 2048 KB.
 */
#include "vboard/peripherals/flash_size.hpp"

namespace vboard {

FlashSize::FlashSize(Placement at) : Peripheral("flash size", at)
{
    Register& size = define("F_SIZE", FLASH_SIZE_F_SIZE, FLASH_SIZE_2MB_PARTS, 0, W16 | W32);
    size.read_only = true;
}

}  // namespace vboard
