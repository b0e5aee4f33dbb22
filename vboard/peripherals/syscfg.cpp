/*
 * Registers that just hold what is written: no handler acts on them, and each EXTICR takes only
 * its low 16 bits.
 */
#include "vboard/peripherals/syscfg.hpp"

namespace vboard {

Syscfg::Syscfg(Placement at) : Peripheral("SYSCFG", at)
{
    define("PMCR", SYSCFG_PMCR, 0);
    define("EXTICR1", SYSCFG_EXTICR1, 0, 0x0000FFFF);
    define("EXTICR2", SYSCFG_EXTICR1 + 0x4, 0, 0x0000FFFF);
    define("EXTICR3", SYSCFG_EXTICR1 + 0x8, 0, 0x0000FFFF);
    define("EXTICR4", SYSCFG_EXTICR1 + 0xC, 0, 0x0000FFFF);
}

}  // namespace vboard
