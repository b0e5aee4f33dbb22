#include "vboard/bus/memory.hpp"

#include <cstring>

namespace vboard {

uint32_t Ram::load(uint32_t address, unsigned width) const
{
    uint32_t value = 0;
    std::memcpy(&value, at(address), width);  // the host is little-endian, as the bus is
    return value;
}

void Ram::store(uint32_t address, unsigned width, uint32_t value) { std::memcpy(at(address), &value, width); }

}  // namespace vboard
