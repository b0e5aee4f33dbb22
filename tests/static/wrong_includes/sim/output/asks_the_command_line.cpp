// The bottom of mandelsim reaching back to its top.
#include "sim/cli/cli.hpp"
#include "sim/output/vcd.hpp"
