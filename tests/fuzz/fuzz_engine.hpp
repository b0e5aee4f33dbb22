// A small deterministic mutation fuzzer for the parsers of outside input. Each target is a
// program: it first replays every file of its corpus folder (seeds, and every input that ever
// crashed or hung a parser, kept as a regression case), then runs a fixed number of inputs made
// by mutating them with a fixed seed, so every run tries the same inputs. A crash or a sanitizer
// report saves the input that caused it (fuzz-failure-TARGET-N.bin in the working folder) to
// be added to the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

using Input = std::vector<uint8_t>;

struct Target {
    std::string name;
    std::size_t largest_input;          // mutations never grow an input beyond this
    std::vector<std::string> tokens;    // words of the input's language, spliced in whole
    std::vector<Input> built_in_seeds;  // seeds the program makes itself (an ELF file, say)
    // Runs one input; throws, crashes or trips a sanitizer only on a fault.
    std::function<void(const Input&)> run;
};

// Usage: TARGET CORPUS_FOLDER EXECUTIONS [SEED]. The exit status is 0 when every input ran.
int fuzz_main(int argc, char** argv, const Target& target);

}  // namespace fuzz
