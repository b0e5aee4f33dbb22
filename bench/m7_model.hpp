// A static timing model of the Cortex-M7, run over a trace of the instructions the image executed:
// in-order issue of up to two instructions a cycle, at most one of them a floating-point, one a
// load or store and one a branch; an instruction waits for its operands. Latencies, in cycles:
//   FP add, subtract, multiply, convert ........ 3   (VMLA/VMLS family 6, the accumulator read at 3)
//   FP divide .................................. 14
//   moves between core and FP registers ........ 2
//   loads (TCM) ................................ 2   (a register list: two registers a cycle)
//   integer ALU ................................ 1   (multiply 2, divide 8)
// Branches: a taken branch ends its issue pair; each branch is predicted as it went the last time
// (backward taken, forward not taken when first seen), and a wrong guess costs MISPREDICT_CYCLES.
// Stores go to the write buffer without waiting; caches, bus contention and interrupts are not
// modelled.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace m7_model {

constexpr unsigned MISPREDICT_CYCLES = 6;

struct Instruction {
    std::string mnemonic;  // as objdump writes it, without the .w/.n width
    std::string operands;
    uint32_t size = 2;
};

// The image's instructions by address, from `objdump -d`. Throws std::runtime_error.
std::map<uint32_t, Instruction> disassemble(const std::string& objdump, const std::string& elf);

// Cycles the model takes for the instructions at `trace`, in order.
uint64_t cycles(const std::map<uint32_t, Instruction>& code, const std::vector<uint32_t>& trace);

}  // namespace m7_model
