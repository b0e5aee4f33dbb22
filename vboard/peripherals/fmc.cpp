#include "vboard/peripherals/fmc.hpp"

namespace vboard {

Fmc::Fmc(Placement at) : Peripheral("FMC", at)
{
    define("BCR1", FMC_BCR1, 0x000030DB);  // MBKEN set from reset
    define("BTR1", FMC_BTR1, 0x0FFFFFFF);
}

}  // namespace vboard
