// The emulator runs the image itself, never the firmware's sources.
#include "firmware/board/reg.hpp"
#include "vboard/bus/board.hpp"
