// Cycles of straight runs of Thumb code on LLVM's scheduling model of the Cortex-M7: the code's
// bytes disassembled by llvm-mc, each run timed by llvm-mca as a region of its own, repeated, so
// that its price is what one run costs in a stream of them (the steady state, not the latency of
// a run alone). Each distinct run is priced once; every run asked for in one call goes to one
// llvm-mc and one llvm-mca.
//
// What the model cannot time is priced as the nearest thing it can: IT as a NOP with the
// instructions it makes conditional unconditional, a call as a plain branch (llvm-mca gives a
// call 100 cycles), anything it reports unsupported as a NOP. Branch prediction, caches and
// the bus are not modelled.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The tools are missing or did not understand the code.
struct BlockCyclesError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LlvmTools {
    std::string mc = "llvm-mc";
    std::string mca = "llvm-mca";
};

class BlockCycles {
public:
    explicit BlockCycles(LlvmTools tools = {}) : tools_(std::move(tools)) {}

    // The cycles of one run of each block of code (whole Thumb instructions), in order.
    // Throws BlockCyclesError.
    std::vector<double> price(const std::vector<std::vector<uint8_t>>& blocks);

    // The assembly text llvm-mca was given for a priced block, one instruction a line.
    [[nodiscard]] const std::vector<std::string>& text(const std::vector<uint8_t>& block) const;

private:
    struct Priced {
        std::vector<std::string> text;
        double cycles = 0;
    };
    LlvmTools tools_;
    std::map<std::vector<uint8_t>, Priced> cache_;
};

}  // namespace emu
