// The mandelsim command line.
#pragma once

#include <ostream>

namespace sim {

// Parses the arguments and runs the subcommand; the exit status. Help goes to `out`, every
// problem as one line to `err`.
int run_mandelsim(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace sim
