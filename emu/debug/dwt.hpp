// The data watchpoint and trace unit's comparators as the Cortex-M7 has them (four): each one
// set to a read, write or access function is a watchpoint on the core over the address range
// its mask leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emu/debug/core_target.hpp"
#include "emu/debug/coresight_component.hpp"

namespace emu {

class Dwt : public CoreSightComponent {
public:
    explicit Dwt(CoreTarget& target);
    // A watchpoint the comparators set stopped the core at `address`: FUNCTION.MATCHED.
    void matched(uint32_t address);
    // A watchpoint a debugger asks for: a free comparator over exactly [address, address +
    // length), which must be a power of two long and aligned to it, as one comparator sees it.
    // False when none is free, the range is not one a comparator covers, or the core cannot
    // watch there.
    bool take(PointKind kind, uint32_t address, uint32_t length);
    // Frees the comparator set to that watchpoint; false when none is.
    bool release(PointKind kind, uint32_t address, uint32_t length);

private:
    struct Watch {
        PointKind kind;
        uint32_t address;
        uint32_t length;
        unsigned comparator;
        bool operator==(const Watch&) const = default;
    };
    [[nodiscard]] std::vector<Watch> wanted() const;
    void follow_comparators();
    [[nodiscard]] std::optional<unsigned> comparator_for(PointKind kind, uint32_t address, uint32_t length) const;

    CoreTarget& target_;
    std::vector<Watch> set_;
};

}  // namespace emu
