// Runs the mandelsim command line in-process and keeps what it said.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "sim/cli/cli.hpp"

// Both streams are kept apart so tests can tell reports from errors.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome mandelsim(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"mandelsim"};
    for (const std::string& a : args) {
        // Only borrows the characters: args must stay alive and unchanged until run_mandelsim
        // returns.
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = sim::run_mandelsim(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}
