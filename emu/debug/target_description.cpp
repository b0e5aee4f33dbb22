/*
 * Builds the XML that tells GDB which registers the target has, from two tables: one row per
 * register, and the index range that each GDB feature covers. A register's index in the first
 * table becomes its regnum in the document, so the rows, the REG_ constants and the feature ranges
 * must change together. The text is made on the first request and kept for later ones.
 */
#include "emu/debug/target_description.hpp"

#include <sstream>

#include "emu/core/arm.hpp"

namespace emu {

namespace {

constexpr unsigned BITS_PER_BYTE = 8;

// GDB knows the core by these feature names and checks the register names inside them.
struct Feature {
    const char* name;
    // The range is half-open, [first, end). The three ranges meet at 17 and 23 (0-16, 17-22,
    // 23-39), so each register lands in one feature and the regnums have no gap.
    unsigned first;
    unsigned end;
};
constexpr std::array<Feature, 3> FEATURES{{
    {"org.gnu.gdb.arm.m-profile", 0, REG_MSP},
    {"org.gnu.gdb.arm.m-system", REG_MSP, REG_D0},
    {"org.gnu.gdb.arm.vfp", REG_D0, REGISTER_COUNT},
}};

std::string build_xml()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
        << "<architecture>arm</architecture>\n";
    for (const Feature& f : FEATURES) {
        xml << "<feature name=\"" << f.name << "\">\n";
        for (unsigned i = f.first; i < f.end; ++i) {
            // at() throws if a feature range runs past the table.
            const RegisterInfo& r = REGISTERS.at(i);
            // Every register in the general group, so that "info registers" shows them all.
            xml << "<reg name=\"" << r.name << "\" bitsize=\"" << r.bytes * BITS_PER_BYTE << "\" regnum=\"" << i
                << "\" type=\"" << r.type << "\" group=\"general\"/>\n";
        }
        xml << "</feature>\n";
    }
    xml << "</target>\n";
    return xml.str();
}

}  // namespace

// A forgotten row still compiles: std::array zero-fills the tail, leaving a null name for
// build_xml to stream.
const std::array<RegisterInfo, REGISTER_COUNT> REGISTERS{{
    {"r0", WORD, "uint32"},
    {"r1", WORD, "uint32"},
    {"r2", WORD, "uint32"},
    {"r3", WORD, "uint32"},
    {"r4", WORD, "uint32"},
    {"r5", WORD, "uint32"},
    {"r6", WORD, "uint32"},
    {"r7", WORD, "uint32"},
    {"r8", WORD, "uint32"},
    {"r9", WORD, "uint32"},
    {"r10", WORD, "uint32"},
    {"r11", WORD, "uint32"},
    {"r12", WORD, "uint32"},
    {"sp", WORD, "data_ptr"},
    {"lr", WORD, "uint32"},
    {"pc", WORD, "code_ptr"},
    {"xpsr", WORD, "uint32"},
    {"msp", WORD, "data_ptr"},
    {"psp", WORD, "data_ptr"},
    {"primask", WORD, "uint32"},
    {"basepri", WORD, "uint32"},
    {"faultmask", WORD, "uint32"},
    {"control", WORD, "uint32"},
    {"d0", DOUBLEWORD, "ieee_double"},
    {"d1", DOUBLEWORD, "ieee_double"},
    {"d2", DOUBLEWORD, "ieee_double"},
    {"d3", DOUBLEWORD, "ieee_double"},
    {"d4", DOUBLEWORD, "ieee_double"},
    {"d5", DOUBLEWORD, "ieee_double"},
    {"d6", DOUBLEWORD, "ieee_double"},
    {"d7", DOUBLEWORD, "ieee_double"},
    {"d8", DOUBLEWORD, "ieee_double"},
    {"d9", DOUBLEWORD, "ieee_double"},
    {"d10", DOUBLEWORD, "ieee_double"},
    {"d11", DOUBLEWORD, "ieee_double"},
    {"d12", DOUBLEWORD, "ieee_double"},
    {"d13", DOUBLEWORD, "ieee_double"},
    {"d14", DOUBLEWORD, "ieee_double"},
    {"d15", DOUBLEWORD, "ieee_double"},
    {"fpscr", WORD, "uint32"},
}};

const std::string& target_xml()
{
    // Initialised once, even with concurrent first callers, and alive until exit, so the returned
    // reference stays valid.
    static const std::string xml = build_xml();
    return xml;
}

}  // namespace emu
