// The top of mandelsim may include its folders below and every other part.
#include "emu/runner.hpp"
#include "firmware/board/wiring.hpp"
#include "host/native.hpp"
#include "sim/output/vcd.hpp"
#include "sim/run/numbers.hpp"
#include "vboard/bus/board.hpp"
