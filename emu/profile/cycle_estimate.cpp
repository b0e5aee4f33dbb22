/*
 * Prices the profile's runs with the model, spreads each price over the run's addresses, then
 * derives each call's inclusive cycles from a call tree built on those sums. The order is fixed:
 * the tree reads profile.cycles in its constructor, so it is built only after the addresses are
 * filled.
 */
#include "emu/profile/cycle_estimate.hpp"

#include <set>
#include <vector>

namespace emu {

namespace {

// What a function and the calls it made cost in all: instructions and estimated cycles.
struct Subtree {
    double instructions = 0;
    double cycles = 0;
};

class CallTree {
public:
    CallTree(const Profile& profile, const CodeMap& code) : profile_(profile)
    {
        for (const auto& [address, retired] : profile.retired) {
            self_[function_at(code, address)].instructions += static_cast<double>(retired);
        }
        for (const auto& [address, cycles] : profile.cycles) {
            self_[function_at(code, address)].cycles += cycles;
        }
        for (const auto& [key, cost] : profile.calls) {
            made_[key.caller].push_back(key);
        }
    }

    // Cycles per instruction of `function` with its callees; within a recursion, of itself.
    double cycles_per_instruction(std::size_t function)
    {
        if (const auto known = ratio_.find(function); known != ratio_.end()) {
            return known->second;
        }
        Subtree all = self_[function];
        // A function already on the stack is met again through recursion: its callees are skipped,
        // which ends the descent, and the ratio of its own code is stored until the outer call
        // overwrites it.
        if (on_stack_.insert(function).second) {
            for (const CallKey& key : made_[function]) {
                const auto inclusive = static_cast<double>(profile_.calls.at(key).inclusive);
                all.instructions += inclusive;
                // With 100 own instructions at 150 cycles and one callee of 300 inclusive
                // instructions at ratio 2, the result is (150 + 600) / (100 + 300) = 1.875.
                all.cycles += inclusive * cycles_per_instruction(key.callee);
            }
            on_stack_.erase(function);
        }
        const double ratio = all.instructions > 0 ? all.cycles / all.instructions : 1.0;
        ratio_[function] = ratio;
        return ratio;
    }

private:
    const Profile& profile_;
    std::map<std::size_t, Subtree> self_;
    std::map<std::size_t, std::vector<CallKey>> made_;
    std::map<std::size_t, double> ratio_;
    std::set<std::size_t> on_stack_;
};

}  // namespace

void add_cycle_estimate(Profile& profile, const CodeMap& code, BlockCycles& model)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (const CodeRun& run : profile.runs) {
        if (!run.code.empty()) {
            blocks.push_back(run.code);
        }
    }
    const std::vector<double> prices = model.price(blocks);
    // Moves on only for runs with code, the same test that gathered the blocks, so each price
    // meets its own run.
    std::size_t next = 0;
    profile.cycles.clear();
    for (const CodeRun& run : profile.runs) {
        // Code the board does not show as memory (none is run today) at one cycle an instruction.
        const double price = run.code.empty() ? static_cast<double>(run.instructions.size()) : prices[next++];
        // The price covers one pass: 12 cycles over 4 instructions, run 10 times, adds 30 to each
        // address. The run must not be empty, which Profiler::add_runs ensures.
        const double share = price * static_cast<double>(run.times) / static_cast<double>(run.instructions.size());
        for (const uint32_t address : run.instructions) {
            profile.cycles[address] += share;
        }
    }
    CallTree tree(profile, code);
    for (auto& [key, cost] : profile.calls) {
        cost.inclusive_cycles = static_cast<double>(cost.inclusive) * tree.cycles_per_instruction(key.callee);
    }
}

}  // namespace emu
