/*
 * Fills two read-only register blocks when they are constructed, so that reads of them need no
 * further logic. The ROM table turns a list of component addresses into table entries, an end mark
 * and its identity registers; the other block serves the fixed MVFR values.
 */
#include "emu/debug/identification.hpp"

#include "emu/debug/debug_registers.hpp"

namespace emu {

namespace {

constexpr uint32_t ENTRY_STRIDE = 4;
constexpr uint32_t ENTRY_PRESENT = 1U << 0;
constexpr uint32_t ENTRY_FORMAT_32 = 1U << 1;
constexpr uint32_t MEMTYPE = 0xFCC;
constexpr uint32_t MEMTYPE_SYSTEM_MEMORY = 1U << 0;
constexpr uint32_t MVFR_SIZE = 0xC;

}  // namespace

RomTable::RomTable(std::string name, uint32_t base, uint32_t part, const std::vector<uint32_t>& components)
    : CoreSightComponent(std::move(name), base)
{
    uint32_t offset = 0;
    // The subtraction wraps modulo 2^32, so components below the table work too: base 0xE00FF000
    // and component 0xE000E000 give 0xFFF0F000, stored as 0xFFF0F003.
    for (const uint32_t component : components) {
        // Each entry holds the component's offset from the table, two's complement.
        define_read_only("ENTRY" + std::to_string(offset / ENTRY_STRIDE), offset,
                         (component - base) | ENTRY_FORMAT_32 | ENTRY_PRESENT);
        offset += ENTRY_STRIDE;
    }
    // A reader stops at the zero word, which follows the last entry directly; with no components
    // it sits at offset 0.
    define_read_only("END", offset, 0);
    define_read_only("MEMTYPE", MEMTYPE, MEMTYPE_SYSTEM_MEMORY);
    define_identity(part, CIDR_CLASS_ROM_TABLE);
}

FeatureRegisters::FeatureRegisters() : Peripheral("MVFR", {MVFR_BASE, MVFR_SIZE})
{
    define_read_only("MVFR0", MVFR0, MVFR0_CORTEX_M7_DP);
    define_read_only("MVFR1", MVFR1, MVFR1_CORTEX_M7_DP);
    define_read_only("MVFR2", MVFR2, MVFR2_CORTEX_M7);
}

}  // namespace emu
