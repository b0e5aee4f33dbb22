// A model taking the firmware's copy of an address instead of checking it.
#include "firmware/board/rcc.hpp"
#include "vboard/bus/peripheral.hpp"
#include "vboard/cortex_m7/nvic.hpp"
