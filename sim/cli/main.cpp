/*
 * Hands the process's arguments and standard streams to run_mandelsim and returns its status.
 */
#include <iostream>

#include "sim/cli/cli.hpp"

int main(int argc, char** argv) { return sim::run_mandelsim(argc, argv, std::cout, std::cerr); }
