// The flash patch and breakpoint unit as the Cortex-M7 has it (version 2): eight code
// comparators, each one a breakpoint on the core while it and the unit are enabled.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/debug/core_target.hpp"
#include "emu/debug/coresight_component.hpp"

namespace emu {

class Fpb : public CoreSightComponent {
public:
    explicit Fpb(CoreTarget& target);

private:
    void follow_comparators();

    CoreTarget& target_;
    std::vector<uint32_t> set_;  // the breakpoints the comparators have on the core now
};

}  // namespace emu
