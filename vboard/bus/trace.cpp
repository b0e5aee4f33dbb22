/*
 * Turns a recorded access into a line of text and picks subsets out of the trace, each returned as
 * a copy in recorded order.
 */
#include "vboard/bus/trace.hpp"

#include <cstdio>

namespace vboard {

std::string describe(const Access& access)
{
    char text[96];
    // A new AccessKind needs its own case here: without one, nothing fills `text` before it is
    // returned.
    switch (access.kind) {
    case AccessKind::read:
    case AccessKind::write:
        // The width is kept in bytes and shown in bits, so a 2-byte write starts with "write16".
        std::snprintf(text, sizeof text, "%s%u 0x%08X = 0x%08X", access.kind == AccessKind::read ? "read" : "write",
                      static_cast<unsigned>(access.width) * 8U, access.address, access.value);
        break;
    case AccessKind::barrier_dsb:
        std::snprintf(text, sizeof text, "dsb");
        break;
    case AccessKind::barrier_isb:
        std::snprintf(text, sizeof text, "isb");
        break;
    case AccessKind::interrupts_on:
        std::snprintf(text, sizeof text, "cpsie i");
        break;
    case AccessKind::interrupts_off:
        std::snprintf(text, sizeof text, "cpsid i");
        break;
    case AccessKind::fpscr_write:
        std::snprintf(text, sizeof text, "fpscr = 0x%08X", access.value);
        break;
    }
    return text;
}

std::vector<Access> Trace::writes() const
{
    std::vector<Access> out;
    for (const auto& a : accesses_) {
        if (a.kind == AccessKind::write) {
            out.push_back(a);
        }
    }
    return out;
}

std::vector<Access> Trace::within(uint32_t low, uint32_t high) const
{
    std::vector<Access> out;
    for (const auto& a : accesses_) {
        // Both bounds are inclusive and only the start address counts: with `low` 0x100, a 4-byte
        // read at 0xFE is left out. Core operations are dropped by kind, whatever their address
        // field holds.
        if ((a.kind == AccessKind::read || a.kind == AccessKind::write) && a.address >= low && a.address <= high) {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace vboard
