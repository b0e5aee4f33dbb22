// The native way has no emulator.
#include "emu/runner.hpp"
#include "firmware/board/reg.hpp"
#include "vboard/bus/board.hpp"
