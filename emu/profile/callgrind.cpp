/*
 * Turns a finished profile into callgrind text. Costs keyed by instruction address are first
 * folded into one entry per function, holding its source lines and its calls, and each function is
 * then written as a block after the header. Two number tables live for the whole output, since a
 * name is spelled out only at its first mention and later blocks refer back to it. Whether there
 * is a cycles column hangs on profile.cycles being empty, and the header and the cost lines must
 * agree on it.
 */
#include "emu/profile/callgrind.hpp"

#include <cmath>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "emu/profile/profile_names.hpp"
#include "mandelbrot_version.hpp"

namespace emu {

namespace {

using Position = std::pair<uint32_t, uint32_t>;  // file and line

// Orders calls by file, line and callee, so two call instructions on one source line to the same
// function share an entry.
struct CallSite {
    Position position;
    std::size_t callee = 0;
    auto operator<=>(const CallSite&) const = default;
};

struct LineCost {
    uint64_t retired = 0;
    double cycles = 0;
};

struct FunctionCosts {
    std::map<Position, LineCost> lines;
    std::map<CallSite, CallCost> calls;
};

// Names are written in full once, then by number: "(3) name", then "(3)".
class Names {
public:
    std::string operator()(std::size_t key, const std::string& name)
    {
        // The number is taken from the size before the insertion, so numbering starts at 1 in
        // order of first mention: key 7, seen first, gives "(1) main" and from then on "(1)".
        const auto [it, added] = ids_.emplace(key, ids_.size() + 1U);
        const std::string id = "(" + std::to_string(it->second) + ")";
        return added ? id + " " + callgrind_name(name) : id;
    }

private:
    std::map<std::size_t, std::size_t> ids_;
};

// The code map's files as the profile names them: one name a file, on every line that names it.
std::vector<std::string> file_names(const CodeMap& code)
{
    CheckoutPaths relative;
    std::vector<std::string> names;
    names.reserve(code.files.size());
    for (const std::string& file : code.files) {
        names.push_back(relative(file));
    }
    return names;
}

std::string function_name(const CodeMap& code, std::size_t function)
{
    return function < code.functions.size() ? code.functions[function].name : UNKNOWN_CODE;
}

// An index past the table, for code without a symbol, gets a default position, whose file must
// still be a valid index into the file names.
SourceLine function_start(const CodeMap& code, std::size_t function)
{
    return function < code.functions.size() ? definition_at(code, code.functions[function].address) : SourceLine{};
}

std::map<std::size_t, FunctionCosts> costs_by_function(const Profile& profile, const CodeMap& code)
{
    std::map<std::size_t, FunctionCosts> functions;
    for (const auto& [address, retired] : profile.retired) {
        const SourceLine source = line_at(code, address);
        // The function comes from the address but the position from line_at, so inlined code
        // counts for the function that contains it while keeping its own file.
        functions[function_at(code, address)].lines[{source.file, source.line}].retired += retired;
    }
    for (const auto& [address, cycles] : profile.cycles) {
        const SourceLine source = line_at(code, address);
        functions[function_at(code, address)].lines[{source.file, source.line}].cycles += cycles;
    }
    for (const auto& [key, cost] : profile.calls) {
        const SourceLine source = line_at(code, key.call_site);
        // The caller is taken from the key, not from the call site's address: past CALL_DEPTH_MOST
        // the profiler charges the oldest call to the root, whose function may not hold that site.
        CallCost& site = functions[key.caller].calls[CallSite{{source.file, source.line}, key.callee}];
        site.calls += cost.calls;
        site.inclusive += cost.inclusive;
        site.inclusive_cycles += cost.inclusive_cycles;
    }
    return functions;
}

// A cost of both events, or of instructions alone when the profile has no cycle estimate.
std::string cost_text(bool with_cycles, uint64_t retired, double cycles)
{
    std::string text = std::to_string(retired);
    if (with_cycles) {
        text += ' ' + std::to_string(std::llround(cycles));
    }
    return text;
}

double total_cycles(const Profile& profile)
{
    double sum = 0;
    for (const auto& [address, cycles] : profile.cycles) {
        sum += cycles;
    }
    return sum;
}

void write_header(std::ostream& out, const Profile& profile, const std::string& command)
{
    const bool with_cycles = !profile.cycles.empty();
    out << "# callgrind format\n"
        << "version: 1\n"
        << "creator: mandelsim " << mandelbrot::VERSION << '\n'
        << "cmd: " << callgrind_name(command) << '\n'
        << "desc: Trigger: the end of the run\n"
        << "desc: Events: Ir is instructions retired on the emulated core, idle passes counted instead of run "
           "included"
        << (with_cycles ? "; Cycles is their estimate on the Cortex-M7 by LLVM's scheduling model (llvm-mca), each "
                          "run of straight code priced on its own and shared by its instructions, a call's "
                          "inclusive cycles its instructions at the callee's cycles per instruction\n"
                        : "; no cycle estimate was made (llvm-mc and llvm-mca not found)\n")
        << "desc: Exceptions: each handler is a root of its own, not charged to the code it interrupted\n"
        << "positions: line\n";
    if (with_cycles) {
        out << "event: Cycles : estimated Cortex-M7 cycles (LLVM's model)\n";
    }
    // This fixes the column order: cost_text must write instructions first, then cycles.
    out << "events: Ir" << (with_cycles ? " Cycles" : "") << '\n'
        << "summary: " << cost_text(with_cycles, profile.total, total_cycles(profile)) << "\n\n";
}

// One function's lines and calls, file by file (an inlined function's lines are in its own file).
void write_function(std::ostream& out, const CodeMap& code, std::size_t function, const FunctionCosts& costs,
                    bool with_cycles, const std::vector<std::string>& file_name, Names& files, Names& functions)
{
    const uint32_t home = function_start(code, function).file;
    out << "fl=" << files(home, file_name[home]) << '\n';
    out << "fn=" << functions(function, function_name(code, function)) << '\n';
    uint32_t current = home;
    // A reader keeps the last file until told otherwise, so a file is named only on a change;
    // current carries over from the lines to the calls.
    auto in_file = [&](uint32_t file) {
        if (file != current) {
            out << "fi=" << files(file, file_name[file]) << '\n';
            current = file;
        }
    };
    for (const auto& [position, cost] : costs.lines) {
        in_file(position.first);
        out << position.second << ' ' << cost_text(with_cycles, cost.retired, cost.cycles) << '\n';
    }
    for (const auto& [site, cost] : costs.calls) {
        in_file(site.position.first);
        const SourceLine target = function_start(code, site.callee);
        out << "cfi=" << files(target.file, file_name[target.file]) << '\n';
        out << "cfn=" << functions(site.callee, function_name(code, site.callee)) << '\n';
        out << "calls=" << cost.calls << ' ' << target.line << '\n';
        out << site.position.second << ' ' << cost_text(with_cycles, cost.inclusive, cost.inclusive_cycles) << '\n';
    }
    out << '\n';
}

}  // namespace

std::string callgrind_text(const Profile& profile, const CodeMap& code, const std::string& command)
{
    std::ostringstream out;
    write_header(out, profile, command);
    const std::vector<std::string> file_name = file_names(code);
    Names files;
    Names functions;
    for (const auto& [function, costs] : costs_by_function(profile, code)) {
        write_function(out, code, function, costs, !profile.cycles.empty(), file_name, files, functions);
    }
    return out.str();
}

}  // namespace emu
