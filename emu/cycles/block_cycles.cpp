#include "emu/cycles/block_cycles.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace emu {

namespace {

constexpr const char* TRIPLE = "thumbv7em-none-eabihf";
constexpr const char* CPU = "cortex-m7";
// A run repeated this often: its price is the steady state, its first run's latency spread thin.
constexpr unsigned ITERATIONS = 100;
// Between two blocks in llvm-mc's input: UDF #171, a permanently undefined instruction that the
// firmware's code never holds, twice, so that no run of real code can read as the separator.
constexpr std::array<uint8_t, 4> SEPARATOR = {0xAB, 0xDE, 0xAB, 0xDE};
constexpr const char* SEPARATOR_TEXT = "udf\t#171";
constexpr const char* NOP = "nop";
// The model has no limit on retries of its own: at most this many rounds of lines it rejects.
constexpr unsigned REPAIR_ROUNDS = 16;
// The shell's status for a command it cannot find; its own message is not kept.
constexpr int COMMAND_NOT_FOUND = 127;
constexpr std::size_t CONDITION_LENGTH = 2;

// A temporary file that is gone with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text)
    {
        std::array<char, 32> name{"/tmp/block_cycles_XXXXXX"};
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw BlockCyclesError("cannot make a temporary file");
        }
        close(fd);
        path_ = name.data();
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ToolOutput {
    std::string text;  // standard output and error together
    int status = 0;
};

// `errors`: what the tool says on its standard error, after its standard output or nowhere.
ToolOutput run_tool(const std::string& command, bool errors)
{
    ToolOutput out;
    FILE* pipe = popen((command + (errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr) {
        throw BlockCyclesError("cannot run " + command);
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.text.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The blocks' instructions as llvm-mc writes them, block by block.
std::vector<std::vector<std::string>> disassembled(const LlvmTools& tools,
                                                   const std::vector<const std::vector<uint8_t>*>& blocks)
{
    std::ostringstream input;
    for (const std::vector<uint8_t>* block : blocks) {
        for (const uint8_t byte : *block) {
            input << "0x" << std::hex << static_cast<unsigned>(byte) << ' ';
        }
        for (const uint8_t byte : SEPARATOR) {
            input << "0x" << std::hex << static_cast<unsigned>(byte) << ' ';
        }
        input << '\n';
    }
    const TempFile file(input.str());
    const ToolOutput out =
        run_tool(tools.mc + " --disassemble -triple=" + TRIPLE + " -mcpu=" + CPU + " " + file.path(), false);
    if (out.status == COMMAND_NOT_FOUND) {
        throw BlockCyclesError(tools.mc + " not found");
    }
    if (out.status != 0) {
        throw BlockCyclesError(tools.mc + " failed: " + out.text);
    }
    std::vector<std::vector<std::string>> texts(1);
    bool separated = false;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '.') {
            continue;
        }
        if (line == SEPARATOR_TEXT) {
            // The second half of the separator ends the block.
            if (separated) {
                texts.emplace_back();
            }
            separated = !separated;
            continue;
        }
        texts.back().push_back(line);
    }
    texts.pop_back();
    if (texts.size() != blocks.size()) {
        throw BlockCyclesError(tools.mc + " did not disassemble every block");
    }
    return texts;
}

// IT makes the next one to four instructions conditional ("itte": three).
std::size_t it_length(const std::string& mnemonic)
{
    if (mnemonic.size() < 2 || mnemonic.compare(0, 2, "it") != 0 || mnemonic.size() > 5) {
        return 0;
    }
    for (std::size_t i = 2; i < mnemonic.size(); ++i) {
        if (mnemonic[i] != 't' && mnemonic[i] != 'e') {
            return 0;
        }
    }
    return mnemonic.size() - 1;
}

// A conditional instruction of an IT block with its condition dropped: llvm-mca has no IT, and
// outside one the assembler takes no condition. The condition ends the mnemonic's first part.
std::string unconditional(const std::string& line)
{
    const auto mnemonic_end = line.find_first_of(" \t");
    const std::string mnemonic = line.substr(0, mnemonic_end);
    const auto dot = mnemonic.find('.');
    const std::string base = mnemonic.substr(0, dot);
    if (base.size() <= CONDITION_LENGTH) {
        return line;
    }
    const std::string rest = dot == std::string::npos ? "" : mnemonic.substr(dot);
    const std::string operands = mnemonic_end == std::string::npos ? "" : line.substr(mnemonic_end);
    return base.substr(0, base.size() - CONDITION_LENGTH) + rest + operands;
}

// What llvm-mca is given for one block's instructions.
std::vector<std::string> for_the_model(const std::vector<std::string>& instructions)
{
    std::vector<std::string> out;
    std::size_t conditional = 0;
    for (const std::string& line : instructions) {
        const std::string mnemonic = line.substr(0, line.find_first_of(" \t"));
        const std::string operands = line.substr(mnemonic.size());
        if (const std::size_t n = it_length(mnemonic); n != 0) {
            out.emplace_back(NOP);
            conditional = n;
            continue;
        }
        std::string model = conditional != 0 ? unconditional(line) : line;
        if (conditional != 0) {
            --conditional;
        }
        const std::string model_mnemonic = model.substr(0, model.find_first_of(" \t"));
        if (model_mnemonic == "bl" || model_mnemonic == "blx") {
            model = (model_mnemonic == "bl" ? "b" : "bx") + model.substr(model_mnemonic.size());
        }
        out.push_back(model);
    }
    return out;
}

std::string region_file(const std::vector<std::vector<std::string>>& regions)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        text << "# LLVM-MCA-BEGIN b" << i << '\n';
        for (const std::string& line : regions[i]) {
            text << '\t' << line << '\n';
        }
        text << "# LLVM-MCA-END\n";
    }
    return text.str();
}

// The lines llvm-mca rejected: by line number of its input (1 = the first), or by their text.
struct Rejected {
    std::set<std::size_t> lines;
    std::set<std::string> texts;
    [[nodiscard]] bool empty() const { return lines.empty() && texts.empty(); }
};

Rejected rejected_lines(const std::string& output, const std::string& path)
{
    Rejected r;
    const std::regex at_line(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"(:(\d+):\d+: error)");
    for (std::sregex_iterator it(output.begin(), output.end(), at_line), end; it != end; ++it) {
        r.lines.insert(std::stoul((*it)[1].str()));
    }
    const std::string note = "note: instruction:";
    for (std::size_t at = output.find(note); at != std::string::npos; at = output.find(note, at + 1)) {
        const auto end = output.find('\n', at);
        r.texts.insert(trimmed(output.substr(at + note.size(), end - at - note.size())));
    }
    return r;
}

void replace_rejected(std::vector<std::vector<std::string>>& regions, const Rejected& r)
{
    // Line 1 is the first region's BEGIN marker; each region has one before and one after it.
    std::size_t line = 1;
    for (std::vector<std::string>& region : regions) {
        ++line;
        for (std::string& instruction : region) {
            if (r.lines.contains(line) || r.texts.contains(instruction)) {
                instruction = NOP;
            }
            ++line;
        }
        ++line;
    }
}

std::vector<double> region_cycles(const std::string& output)
{
    std::vector<double> cycles;
    const std::regex total(R"(Total Cycles:\s+(\d+))");
    for (std::sregex_iterator it(output.begin(), output.end(), total), end; it != end; ++it) {
        cycles.push_back(std::stod((*it)[1].str()) / ITERATIONS);
    }
    return cycles;
}

std::vector<double> timed(const LlvmTools& tools, std::vector<std::vector<std::string>>& regions)
{
    for (unsigned round = 0; round < REPAIR_ROUNDS; ++round) {
        const TempFile file(region_file(regions));
        const ToolOutput out = run_tool(tools.mca + " -mtriple=" + TRIPLE + " -mcpu=" + CPU +
                                            " -iterations=" + std::to_string(ITERATIONS) +
                                            " -instruction-info=0 -resource-pressure=0 " + file.path(),
                                        true);
        if (out.status == 0) {
            std::vector<double> cycles = region_cycles(out.text);
            if (cycles.size() != regions.size()) {
                throw BlockCyclesError(tools.mca + " timed " + std::to_string(cycles.size()) + " of " +
                                       std::to_string(regions.size()) + " blocks");
            }
            return cycles;
        }
        const Rejected r = rejected_lines(out.text, file.path());
        if (r.empty()) {
            throw BlockCyclesError(tools.mca + " failed: " + out.text.substr(0, out.text.find('\n')));
        }
        replace_rejected(regions, r);
    }
    throw BlockCyclesError(tools.mca + " kept rejecting the code");
}

}  // namespace

std::vector<double> BlockCycles::price(const std::vector<std::vector<uint8_t>>& blocks)
{
    std::vector<const std::vector<uint8_t>*> unpriced;
    std::set<std::vector<uint8_t>> asked;
    for (const std::vector<uint8_t>& block : blocks) {
        if (!cache_.contains(block) && asked.insert(block).second) {
            unpriced.push_back(&block);
        }
    }
    if (!unpriced.empty()) {
        const std::vector<std::vector<std::string>> texts = disassembled(tools_, unpriced);
        std::vector<std::vector<std::string>> regions;
        for (const std::vector<std::string>& t : texts) {
            regions.push_back(for_the_model(t));
            // A region must hold an instruction.
            if (regions.back().empty()) {
                regions.back().emplace_back(NOP);
            }
        }
        const std::vector<double> cycles = timed(tools_, regions);
        for (std::size_t i = 0; i < unpriced.size(); ++i) {
            cache_[*unpriced[i]] = Priced{regions[i], cycles[i]};
        }
    }
    std::vector<double> out;
    out.reserve(blocks.size());
    for (const std::vector<uint8_t>& block : blocks) {
        out.push_back(cache_.at(block).cycles);
    }
    return out;
}

const std::vector<std::string>& BlockCycles::text(const std::vector<uint8_t>& block) const
{
    return cache_.at(block).text;
}

}  // namespace emu
