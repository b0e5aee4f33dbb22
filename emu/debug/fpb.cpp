/*
 * Turns the code comparators a debugger programs into hardware breakpoints on the core. Register
 * writes, and a take or release that changes a comparator, lead to follow_comparators, which
 * rebuilds the wanted addresses from the registers and brings the core into line with them. set_
 * remembers what was last asked for, so that the next pass knows what to remove.
 */
#include "emu/debug/fpb.hpp"

#include <algorithm>

#include "emu/debug/debug_registers.hpp"

namespace emu {

namespace {

constexpr uint32_t COMP_STRIDE = 4;
constexpr uint32_t THUMB_INSTRUCTION = 2;
constexpr uint32_t PART_FPB = 0x00C;
// Revision 1 in the top bits and eight comparators give 0x10000080.
constexpr uint32_t FP_CTRL_READ_ONLY =
    (FPB_REV_2 << FP_CTRL_REV_SHIFT) | (FPB_CODE_COMPARATORS << FP_CTRL_NUM_CODE_SHIFT);

}  // namespace

Fpb::Fpb(CoreTarget& target) : CoreSightComponent("FPB", FPB_BASE), target_(target)
{
    define("FP_CTRL", FP_CTRL, FP_CTRL_READ_ONLY, FP_CTRL_ENABLE).on_write = [this](uint32_t before, uint32_t,
                                                                                    uint32_t written) {
        // A write without KEY set is ignored by the unit.
        if ((written & FP_CTRL_KEY) == 0) {
            poke(FP_CTRL, before);
        }
        follow_comparators();
    };
    define_read_only("FP_REMAP", FP_REMAP, 0);
    for (uint32_t n = 0; n < FPB_CODE_COMPARATORS; ++n) {
        define("FP_COMP" + std::to_string(n), FP_COMP0 + n * COMP_STRIDE, 0, FP_COMP_ADDRESS | FP_COMP_BE).on_write =
            [this](uint32_t, uint32_t, uint32_t) { follow_comparators(); };
    }
    define_identity(PART_FPB, CIDR_CLASS_GENERIC_IP);
}

std::optional<uint32_t> Fpb::comparator_with(uint32_t value) const
{
    for (uint32_t n = 0; n < FPB_CODE_COMPARATORS; ++n) {
        if (peek(FP_COMP0 + n * COMP_STRIDE) == value) {
            return FP_COMP0 + n * COMP_STRIDE;
        }
    }
    return std::nullopt;
}

bool Fpb::take(uint32_t address)
{
    // Bit 0 becomes the enable bit: 0x08000100 and 0x08000101 both give 0x08000101. An entry in
    // use is therefore never 0, the value that stands for a free one.
    const uint32_t wanted = (address & FP_COMP_ADDRESS) | FP_COMP_BE;
    if (comparator_with(wanted)) {
        return true;
    }
    const auto free = comparator_with(0);
    if (!free) {
        return false;
    }
    poke(*free, wanted);
    poke(FP_CTRL, peek(FP_CTRL) | FP_CTRL_ENABLE);
    follow_comparators();
    return true;
}

bool Fpb::release(uint32_t address)
{
    const auto comparator = comparator_with((address & FP_COMP_ADDRESS) | FP_COMP_BE);
    if (!comparator) {
        return false;
    }
    poke(*comparator, 0);
    follow_comparators();
    return true;
}

void Fpb::follow_comparators()
{
    std::vector<uint32_t> wanted;
    // With the unit off nothing is wanted, so the loop below removes each breakpoint in set_ while
    // the comparators keep their addresses.
    if ((peek(FP_CTRL) & FP_CTRL_ENABLE) != 0) {
        for (uint32_t n = 0; n < FPB_CODE_COMPARATORS; ++n) {
            const uint32_t comp = peek(FP_COMP0 + n * COMP_STRIDE);
            if ((comp & FP_COMP_BE) != 0) {
                wanted.push_back(comp & FP_COMP_ADDRESS);
            }
        }
    }
    for (const uint32_t address : set_) {
        if (std::find(wanted.begin(), wanted.end(), address) == wanted.end()) {
            target_.remove_point(PointKind::hardware_break, address, THUMB_INSTRUCTION);
        }
    }
    for (const uint32_t address : wanted) {
        target_.insert_point(PointKind::hardware_break, address, THUMB_INSTRUCTION);
    }
    set_ = std::move(wanted);
}

}  // namespace emu
