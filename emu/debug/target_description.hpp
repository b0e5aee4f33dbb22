// The registers a debugger gets from the emulated Cortex-M7 with its double-precision FPU, in
// the order of the 'g' packet, and the target description that names them for GDB.
#pragma once

#include <array>
#include <string>

namespace emu {

struct RegisterInfo {
    const char* name;
    unsigned bytes;
    const char* type;  // GDB's type name
};

constexpr unsigned REGISTER_COUNT = 40;
// Indices used beyond the table itself.
constexpr unsigned REG_SP = 13;
constexpr unsigned REG_PC = 15;
constexpr unsigned REG_XPSR = 16;
constexpr unsigned REG_MSP = 17;
constexpr unsigned REG_PSP = 18;
constexpr unsigned REG_PRIMASK = 19;
constexpr unsigned REG_BASEPRI = 20;
constexpr unsigned REG_FAULTMASK = 21;
constexpr unsigned REG_CONTROL = 22;
constexpr unsigned REG_D0 = 23;
constexpr unsigned D_REGISTERS = 16;
constexpr unsigned REG_FPSCR = 39;

extern const std::array<RegisterInfo, REGISTER_COUNT> REGISTERS;

// The whole description as one document (GDB's M-profile, M-system and VFP features).
[[nodiscard]] const std::string& target_xml();

}  // namespace emu
