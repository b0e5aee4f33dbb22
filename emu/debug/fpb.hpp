// The flash patch and breakpoint unit as the Cortex-M7 has it (version 2): eight code
// comparators, each one a breakpoint on the core while it and the unit are enabled.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emu/debug/core_target.hpp"
#include "emu/debug/coresight_component.hpp"

namespace emu {

class Fpb : public CoreSightComponent {
public:
    explicit Fpb(CoreTarget& target);
    // A breakpoint a debugger asks for by address: a free comparator set to it, the unit on;
    // false when all are taken.
    bool take(uint32_t address);
    // Frees the comparator set to `address`; false when none is.
    bool release(uint32_t address);

private:
    void follow_comparators();
    [[nodiscard]] std::optional<uint32_t> comparator_with(uint32_t value) const;

    CoreTarget& target_;
    std::vector<uint32_t> set_;  // the breakpoints the comparators have on the core now
};

}  // namespace emu
