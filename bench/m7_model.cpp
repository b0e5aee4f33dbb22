/*
 * Estimates how many cycles a recorded sequence of instruction addresses takes on an in-order core
 * that issues up to two instructions a cycle. disassemble turns objdump's text into a map from
 * address to instruction, and cycles walks a trace through that map, decoding each address once
 * into the registers it reads and writes. Each instruction then goes into the earliest cycle that
 * its operands, its pipe and the issue width allow. Nothing is executed: a branch's direction is
 * read from the next address in the trace, and loads have a fixed latency, with no cache or bus
 * delays.
 */
#include "bench/m7_model.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>

namespace m7_model {

namespace {

enum class Kind { alu, multiply, divide, it, branch, load, store, fp, fp_mac, fp_divide, transfer };

// Latencies run from an instruction's issue to the first cycle in which a reader of its result may
// issue: a load issued in cycle 10 lets its user go in cycle 12.
constexpr unsigned LATENCY_ALU = 1;
constexpr unsigned LATENCY_MULTIPLY = 2;
constexpr unsigned LATENCY_DIVIDE = 8;
constexpr unsigned LATENCY_LOAD = 2;
constexpr unsigned LATENCY_FP = 3;
constexpr unsigned LATENCY_FP_MAC = 6;
constexpr unsigned ACCUMULATOR_READ = 3;  // a chained multiply-add reads its addend after the product
constexpr unsigned LATENCY_FP_DIVIDE = 14;
constexpr unsigned LATENCY_TRANSFER = 2;
constexpr unsigned ISSUE_WIDTH = 2;
constexpr unsigned REGISTERS_PER_TRANSFER = 2;

// Register numbers: r0-r15, s0-s31, the core's flags, the FP unit's flags.
constexpr unsigned S0 = 16;
// The singles end at 16 + 31 = 47, which is also the upper half of d15, so the flags follow
// directly and share no number with a register.
constexpr unsigned FLAGS = 48;
constexpr unsigned FP_FLAGS = 49;
// Sizes the table of ready times, and as a register number means "none", as in
// Decoded::accumulator.
constexpr unsigned REGISTER_COUNT = 50;
constexpr unsigned SP = 13;

struct Decoded {
    Kind kind = Kind::alu;
    std::vector<unsigned> reads;
    std::vector<unsigned> writes;
    unsigned accumulator = REGISTER_COUNT;  // fp_mac: the register read late
    unsigned transfers = 1;                 // load/store: registers moved
    bool conditional = false;               // a branch on the flags
    unsigned it_length = 0;                 // it: the instructions it makes conditional
    uint32_t target = 0;                    // branch: where it goes, when written as an address
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

const std::array<const char*, 16> CONDITIONS = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                                "hi", "ls", "ge", "lt", "gt", "le", "hs", "lo"};

bool is_condition(const std::string& s)
{
    return std::find_if(CONDITIONS.begin(), CONDITIONS.end(), [&](const char* c) { return s == c; }) !=
           CONDITIONS.end();
}

// The core registers objdump writes by their special names.
struct RegisterName {
    const char* name;
    unsigned number;
};
constexpr RegisterName REGISTER_NAMES[] = {{"sb", 9},  {"sl", 10}, {"fp", 11}, {"ip", 12},
                                           {"sp", SP}, {"lr", 14}, {"pc", 15}};

// Appends the model's numbers of one register token: rN, sN, dN (two singles) or a special name.
void add_register(const std::string& token, std::vector<unsigned>& out)
{
    // The special names must be tried first: sp, sl and sb start with the letter of a single and
    // have no digits, so the number conversion below would throw on them.
    for (const RegisterName& r : REGISTER_NAMES) {
        if (token == r.name) {
            out.push_back(r.number);
            return;
        }
    }
    const auto n = static_cast<unsigned>(std::stoul(token.substr(1)));
    if (token[0] == 'r') {
        out.push_back(n);
    } else if (token[0] == 's') {
        out.push_back(S0 + n);
    } else {
        out.push_back(S0 + (2 * n));
        out.push_back(S0 + (2 * n) + 1);
    }
}

// Register tokens of an operand text, ranges such as d8-d10 expanded.
std::vector<unsigned> registers_in(const std::string& text)
{
    // The second group is filled only for a range. The word boundaries keep shift names such as
    // lsl from matching as sl, and immediates have no register letter.
    static const std::regex token(R"((\b(?:r\d+|sp|lr|pc|ip|fp|sl|sb|s\d+|d\d+)\b)(?:-(d\d+|s\d+|r\d+))?)");
    std::vector<unsigned> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
        const std::string first = (*it)[1];
        const std::string last = (*it)[2];
        if (last.empty()) {
            add_register(first, out);
            continue;
        }
        const auto a = static_cast<unsigned>(std::stoul(first.substr(1)));
        const auto b = static_cast<unsigned>(std::stoul(last.substr(1)));
        // d8-d10 becomes d8, d9, d10 and so the numbers 32 to 37. Text order is kept, because
        // decode takes the first entry as the destination or the base.
        for (unsigned n = a; n <= b; ++n) {
            add_register(std::string(1, first[0]) + std::to_string(n), out);
        }
    }
    return out;
}

// Expects the mnemonic without its size or type suffix and, inside an IT block, without its
// condition. Whatever matches no test counts as a one-cycle alu instruction.
Kind kind_of(const std::string& m, const std::string& operands)
{
    if (m[0] == 'v') {
        if (starts_with(m, "vldr") || starts_with(m, "vldm") || m == "vpop") return Kind::load;
        if (starts_with(m, "vstr") || starts_with(m, "vstm") || m == "vpush") return Kind::store;
        if (m == "vmla" || m == "vmls" || m == "vnmla" || m == "vnmls") return Kind::fp_mac;
        if (m == "vdiv" || m == "vsqrt") return Kind::fp_divide;
        if (m == "vmrs" || m == "vmsr") return Kind::transfer;
        // A vmov that names a core register crosses between the two register files and is timed as
        // a transfer; one between FP registers is plain fp.
        if (m == "vmov" && std::regex_search(operands, std::regex(R"(\b(r\d+|ip|lr|sl|fp|sb)\b)"))) {
            return Kind::transfer;
        }
        return Kind::fp;
    }
    // Checking the last two letters against the conditions separates bne or bls from other
    // three-letter names such as bic, which stays alu.
    if (m == "b" || m == "bl" || m == "blx" || m == "bx" || m == "cbz" || m == "cbnz" ||
        (m[0] == 'b' && m.size() == 3 && is_condition(m.substr(1)))) {
        return Kind::branch;
    }
    if (starts_with(m, "ldr") || starts_with(m, "ldm") || m == "pop") return Kind::load;
    if (starts_with(m, "str") || starts_with(m, "stm") || m == "push") return Kind::store;
    if (m == "mul" || m == "muls" || m == "mla" || m == "mls" || m == "smull" || m == "umull") return Kind::multiply;
    if (m == "sdiv" || m == "udiv") return Kind::divide;
    if (starts_with(m, "it") && m.find_first_not_of("te", 2) == std::string::npos) return Kind::it;
    return Kind::alu;
}

// `in_it`: the instruction is made conditional by an IT before it, its mnemonic carries the
// condition.
Decoded decode(const Instruction& ins, bool in_it)
{
    Decoded d;
    std::string m = ins.mnemonic;
    // The condition is cut only inside an IT block, since plain mnemonics can end in the same
    // letters: muls would lose its "ls" and no longer be known as a multiply.
    if (in_it && m.size() > 2 && is_condition(m.substr(m.size() - 2))) {
        m.resize(m.size() - 2);
    }
    // Drops objdump's trailing comment and the symbol in angle brackets, whose text could
    // otherwise be taken for register names.
    const std::string ops = ins.operands.substr(0, ins.operands.find_first_of("@<"));
    d.kind = kind_of(m, ops);
    std::vector<unsigned> regs = registers_in(ops);
    const bool writeback = ops.find('!') != std::string::npos || ops.find("], #") != std::string::npos;
    switch (d.kind) {
    case Kind::branch:
        d.reads = regs;
        d.conditional = m.size() == 3 && m[0] == 'b' && m != "blx";
        if (d.conditional) {
            d.reads.push_back(FLAGS);
        }
        // cbz and cbnz name a register, so their target stays 0 and the first guess for them is
        // "not taken"; these two can only jump forward.
        if (const auto space = ops.find_first_of("0123456789abcdef"); space != std::string::npos && regs.empty()) {
            d.target = static_cast<uint32_t>(std::stoul(ops.substr(space), nullptr, 16));
        }
        return d;
    case Kind::it:
        // Each letter after the i stands for one instruction: "it" covers 1, "itte" covers 3.
        d.it_length = static_cast<unsigned>(m.size()) - 1;
        return d;
    case Kind::store: {
        d.reads = regs;
        const bool multiple = starts_with(m, "stm") || starts_with(m, "vstm");
        if (m == "push" || m == "vpush") {
            d.reads.push_back(SP);
            d.writes.push_back(SP);
            d.transfers = static_cast<unsigned>(regs.size());
        } else if (multiple) {
            // The first register is the base address, not data, so it is left out of the count.
            d.transfers = static_cast<unsigned>(regs.size()) - 1;
            if (writeback) {
                d.writes.push_back(regs.front());
            }
        } else if (const std::size_t bracket = ops.find('['); bracket != std::string::npos && writeback) {
            d.writes.push_back(registers_in(ops.substr(bracket)).front());
        }
        d.transfers = std::max(1U, d.transfers);
        return d;
    }
    case Kind::load: {
        if (m == "pop" || m == "vpop") {
            d.writes = regs;
            d.reads.push_back(SP);
            d.writes.push_back(SP);
        } else if (starts_with(m, "ldm") || starts_with(m, "vldm")) {
            d.reads.push_back(regs.front());
            d.writes.assign(regs.begin() + 1, regs.end());
            if (writeback) {
                d.writes.push_back(regs.front());
            }
        } else {
            const std::size_t bracket = ops.find('[');
            // What stands before the bracket is loaded, what stands inside it forms the address;
            // the first register inside is the base that writeback updates.
            const std::vector<unsigned> dest = registers_in(ops.substr(0, bracket));
            const std::vector<unsigned> address =
                bracket == std::string::npos ? std::vector<unsigned>{} : registers_in(ops.substr(bracket));
            d.writes = dest;
            d.reads = address;
            if (writeback && !address.empty()) {
                d.writes.push_back(address.front());
            }
        }
        d.transfers = static_cast<unsigned>(std::max<std::size_t>(1, d.writes.size()));
        return d;
    }
    default:
        break;
    }
    if (m == "cmp" || m == "cmn" || m == "tst" || m == "teq") {
        d.reads = regs;
        d.writes.push_back(FLAGS);
        return d;
    }
    if (m == "vcmp" || m == "vcmpe") {
        d.reads = regs;
        d.writes.push_back(FP_FLAGS);
        return d;
    }
    if (m == "vmrs") {
        // Links a floating-point compare to the branch that uses it: vcmp in cycle 0 has its flags
        // ready in 3, vmrs issues then, and the branch can go in 5.
        d.reads.push_back(FP_FLAGS);
        d.writes.push_back(FLAGS);
        return d;
    }
    if (!regs.empty()) {
        d.writes.push_back(regs.front());
        d.reads.assign(regs.begin() + 1, regs.end());
        if (d.kind == Kind::fp_mac) {
            // The addend is kept out of reads, so that cycles can let it arrive later than the
            // factors.
            d.accumulator = regs.front();
        }
    }
    if (d.kind == Kind::alu && m.size() > 1 && m.back() == 's') {
        d.writes.push_back(FLAGS);
    }
    return d;
}

unsigned latency_of(Kind k)
{
    switch (k) {
    case Kind::multiply:
        return LATENCY_MULTIPLY;
    case Kind::divide:
        return LATENCY_DIVIDE;
    case Kind::load:
        return LATENCY_LOAD;
    case Kind::fp:
        return LATENCY_FP;
    case Kind::fp_mac:
        return LATENCY_FP_MAC;
    case Kind::fp_divide:
        return LATENCY_FP_DIVIDE;
    case Kind::transfer:
        return LATENCY_TRANSFER;
    default:
        return LATENCY_ALU;
    }
}

// PIPE_NONE must stay last: it is the size of pipe_used and never an index into it. Kinds without
// a pipe are limited only by the issue width.
enum Pipe { PIPE_FP, PIPE_LOAD_STORE, PIPE_BRANCH, PIPE_MULTIPLY, PIPE_NONE };

Pipe pipe_of(Kind k)
{
    switch (k) {
    case Kind::fp:
    case Kind::fp_mac:
    case Kind::fp_divide:
    case Kind::transfer:
        return PIPE_FP;
    case Kind::load:
    case Kind::store:
        return PIPE_LOAD_STORE;
    case Kind::branch:
        return PIPE_BRANCH;
    case Kind::multiply:
    case Kind::divide:
        return PIPE_MULTIPLY;
    default:
        return PIPE_NONE;
    }
}

}  // namespace

std::map<uint32_t, Instruction> disassemble(const std::string& objdump, const std::string& elf)
{
    const std::string command = objdump + " -d --no-show-raw-insn " + elf;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    // The mnemonic must begin with a letter, which skips labels, headings and data lines such as
    // .word.
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([a-z][a-z0-9.]*)\t?(.*)$)");
    std::map<uint32_t, Instruction> code;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::smatch match;
        if (!std::regex_match(text, match, line)) {
            continue;
        }
        std::string mnemonic = match[2];
        if (const std::size_t suffix = mnemonic.find('.'); suffix != std::string::npos) {
            mnemonic.resize(suffix);
        }
        code[static_cast<uint32_t>(std::stoul(match[1], nullptr, 16))] = Instruction{mnemonic, match[3], 2};
    }
    for (auto it = code.begin(); it != code.end(); ++it) {
        const auto next = std::next(it);
        if (next != code.end()) {
            // The distance to the next address gives the size, capped at 4 where data or a gap
            // follows. cycles uses it to tell falling through from a taken branch.
            it->second.size = std::min<uint32_t>(4, next->first - it->first);
        }
    }
    if (code.empty()) {
        throw std::runtime_error("no instructions from " + command);
    }
    return code;
}

uint64_t cycles(const std::map<uint32_t, Instruction>& code, const std::vector<uint32_t>& trace)
{
    std::map<uint32_t, Decoded> decoded;
    std::array<uint64_t, REGISTER_COUNT> ready{};
    std::array<bool, PIPE_NONE> pipe_used{};
    std::map<uint32_t, bool> went;  // the last direction of each conditional branch
    uint64_t cycle = 0;
    uint64_t load_store_free = 0;
    unsigned issued = 0;
    bool closed = false;
    unsigned it_left = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const uint32_t pc = trace[i];
        const auto found = code.find(pc);
        if (found == code.end()) {
            continue;
        }
        auto [slot, fresh] = decoded.try_emplace(pc);
        // The decoded form is kept per address, which relies on an instruction being in an IT
        // block either on every visit or on none.
        if (fresh) {
            slot->second = decode(found->second, it_left > 0);
        }
        const Decoded& d = slot->second;
        const Pipe pipe = pipe_of(d.kind);
        uint64_t earliest = cycle;
        // A correctly predicted taken branch, two instructions already issued, or a pipe in use
        // pushes this one to the next cycle at least.
        if (closed || issued == ISSUE_WIDTH || (pipe != PIPE_NONE && pipe_used[pipe])) {
            earliest = cycle + 1;
        }
        for (const unsigned r : d.reads) {
            earliest = std::max(earliest, ready[r]);
        }
        if (d.accumulator < REGISTER_COUNT) {
            // With the product's chain at latency 6 and the addend read 3 later, a multiply-add
            // issued in cycle 10 has its sum ready in 16 and the next one in the chain can issue
            // in 13. The comparison keeps the unsigned subtraction from wrapping.
            earliest = std::max(earliest,
                                ready[d.accumulator] > ACCUMULATOR_READ ? ready[d.accumulator] - ACCUMULATOR_READ : 0);
        }
        if (it_left > 0) {
            earliest = std::max(earliest, ready[FLAGS]);
        }
        if (pipe == PIPE_LOAD_STORE) {
            earliest = std::max(earliest, load_store_free);
        }
        // Issue is in order, so the cycle only moves forward and a stalled instruction holds back
        // those after it. A new cycle starts with both slots and all pipes free.
        if (earliest > cycle) {
            cycle = earliest;
            issued = 0;
            pipe_used = {};
            closed = false;
        }
        ++issued;
        if (pipe != PIPE_NONE) {
            pipe_used[pipe] = true;
        }
        const unsigned latency = latency_of(d.kind);
        // Two registers move per cycle: vpush {d8-d10} moves six singles, so extra is (6 - 1) / 2
        // = 2 and the load/store pipe is busy for three cycles.
        const unsigned extra = (d.transfers - 1) / REGISTERS_PER_TRANSFER;
        for (const unsigned w : d.writes) {
            ready[w] = cycle + latency + (d.kind == Kind::load ? extra : 0);
        }
        if (pipe == PIPE_LOAD_STORE) {
            load_store_free = cycle + 1 + extra;
        }
        if (d.kind == Kind::it) {
            it_left = d.it_length;
        } else if (it_left > 0) {
            --it_left;
        }
        if (d.kind == Kind::branch && i + 1 < trace.size()) {
            const bool taken = trace[i + 1] != pc + found->second.size;
            if (d.conditional || found->second.mnemonic == "cbz" || found->second.mnemonic == "cbnz") {
                const auto last = went.find(pc);
                // On first sight a backward branch is guessed taken and a forward one not; later
                // the last direction is repeated. A loop's closing branch thus misses at the exit,
                // and again on its first pass when the loop is next entered.
                const bool guess = last != went.end() ? last->second : (d.target != 0 && d.target < pc);
                went[pc] = taken;
                if (guess != taken) {
                    // The extra 1 leaves the branch's own cycle, so MISPREDICT_CYCLES empty cycles
                    // lie between it and the next instruction.
                    cycle += MISPREDICT_CYCLES + 1;
                    issued = 0;
                    pipe_used = {};
                    closed = false;
                    continue;
                }
            }
            closed = closed || taken;
        }
    }
    // Cycles are numbered from 0, so the count is one more than the last. Results still under way
    // at the end are not waited for.
    return trace.empty() ? 0 : cycle + 1;
}

}  // namespace m7_model
