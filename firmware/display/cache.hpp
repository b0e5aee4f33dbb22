// The core's caches, and the memory-protection region that keeps the frame buffers coherent
// with the display controller.
#pragma once

#include <cstdint>

namespace display {

void cache_enable(uint32_t icache, uint32_t dcache);
void framebuffer_region_setup(uint32_t address);

}  // namespace display
