// Small images that fault: the usage faults the emulator itself does not raise are raised, and a
// fault that repeats is said once, with its count, and ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/run/report_bound.hpp"
#include "tests/emu/elf_bytes.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t AXI_SRAM = 0x24000000;
constexpr std::size_t RESET_VECTOR = 4;

// Vector table (SP, reset, HardFault) and code, assembled for the Cortex-M7:
//   0x40 reset:     ldr r0, =VTOR; ldr r1, =0x24000000; str r1, [r0]
//   0x46            udf #1
//   0x48 hardfault: ldr r0, =AIRCR; ldr r1, =0x05FA0004 (SYSRESETREQ); str r1, [r0]; b .
const std::vector<uint8_t> FAULTING_CODE = {0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00,
                                            0x49, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x03, 0x48, 0x04, 0x49, 0x01, 0x60, 0x01, 0xde,
                                            0x03, 0x48, 0x04, 0x49, 0x01, 0x60, 0xfe, 0xe7, 0x08, 0xed, 0x00, 0xe0,
                                            0x00, 0x00, 0x00, 0x24, 0x0c, 0xed, 0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};
constexpr uint8_t UDF_AT_RESET = 0x47;  // the reset vector's low byte: straight to the udf
constexpr std::size_t INITIAL_SP_TOP_BYTE = 3;
constexpr uint8_t OUTSIDE_RAM_TOP_BYTE = 0x60;  // the external memory controller's space

class FaultingImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("mandelsim-faulting-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "script.txt") << "wait 2\n";
    }
    void TearDown() override { fs::remove_all(folder); }
    Outcome run(const std::vector<uint8_t>& code)
    {
        elf_bytes::ProgramHeader h{AXI_SRAM, static_cast<uint32_t>(code.size()), code};
        const auto bytes = elf_bytes::executable({h});
        const fs::path image = folder / "loop.elf";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return mandelsim({"run", "--headless", "--image", image.string(), "--script", (folder / "script.txt").string(),
                          "--out", folder.string()});
    }
    fs::path folder;
};

TEST_F(FaultingImage, AFaultLoopIsSaidOnceWithItsCountAndWhereItFaultsAndEndsTheRun)
{
    std::vector<uint8_t> before_vtor = FAULTING_CODE;
    before_vtor[RESET_VECTOR] = UDF_AT_RESET;
    std::vector<uint8_t> sp_outside_ram = FAULTING_CODE;
    sp_outside_ram[INITIAL_SP_TOP_BYTE] = OUTSIDE_RAM_TOP_BYTE;
    const struct {
        std::vector<uint8_t> code;
        const char* cause;
    } cases[] = {
        // Before the image sets VTOR: the reset left it at the boot address (BOOT_ADD0 << 16), so
        // the image's own HardFault handler runs, and resets.
        {before_vtor, "system reset requested"},
        // The stack pointer starts outside RAM: the HardFault's frame has nowhere to go.
        {sp_outside_ram, "its frame below SP 0x60001000 is not in RAM"},
        // The HardFault handler resets the board, which faults again.
        {FAULTING_CODE, "system reset requested"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.code);
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.cause), std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind("HardFault at ", 0), 0U) << r.out;
        EXPECT_NE(r.out.find("at 0x24000046"), std::string::npos) << "where it faults: " << r.out;
        const auto loop = r.out.find("fault loop: 16 rounds from ");
        ASSERT_NE(loop, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the run stops", loop), std::string::npos) << r.out;
        // The first round as it happened, then the one line for the loop: nothing more.
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    }
}

// The cases, one entry each (the reset vector's low byte picks one), with the vector table:
//   0x40 CCR |= DIV_0_TRP; three instructions later sdiv r3, r1, r2 (r2 = 0)
//   0x5C udiv r3, r1, r2 (r2 = 0) without the trap
//   0x68 ldrd r4, r5, [0x20000002]; 0x70 ldm 0x20000002, {r4, r5} (not raised: see usage_faults.hpp)
//   0x78 CCR |= UNALIGN_TRP; three instructions later ldr r4, [0x20000002]
//   0x90 ldr r4, [0x20000002]; strh r4, [0x20000003] without the trap
const std::vector<uint8_t> USAGE_CASES = {
    0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x48, 0x01, 0x68, 0x41, 0xF0, 0x10, 0x01, 0x01, 0x60, 0x40, 0xF2,
    0x01, 0x05, 0x01, 0x3D, 0xFD, 0xD1, 0x00, 0x22, 0x91, 0xFB, 0xF2, 0xF3, 0xFE, 0xE7, 0x00, 0xBF, 0x05, 0x21, 0x00,
    0x22, 0xB1, 0xFB, 0xF2, 0xF3, 0xFE, 0xE7, 0x00, 0xBF, 0x0D, 0x4B, 0xD3, 0xE9, 0x00, 0x45, 0xFE, 0xE7, 0x0B, 0x4B,
    0x93, 0xE8, 0x30, 0x00, 0xFE, 0xE7, 0x08, 0x48, 0x01, 0x68, 0x41, 0xF0, 0x08, 0x01, 0x01, 0x60, 0x40, 0xF2, 0x01,
    0x05, 0x01, 0x3D, 0xFD, 0xD1, 0x05, 0x4B, 0x1C, 0x68, 0xFE, 0xE7, 0x03, 0x4B, 0x1C, 0x68, 0xA3, 0xF8, 0x01, 0x40,
    0xFE, 0xE7, 0x00, 0xBF, 0x14, 0xED, 0x00, 0xE0, 0x02, 0x00, 0x00, 0x20};

// The trap holds from the instruction after the write that sets its bit.
TEST_F(FaultingImage, TheUsageFaultsOfTheTrapBitsAreRaisedWhileTheBitIsSet)
{
    const struct {
        uint8_t entry;
        const char* first_line;  // null: the run is clean
    } cases[] = {
        {0x41, "UsageFault (division by zero, CCR.DIV_0_TRP) at 0x24000054"},
        {0x5D, nullptr},
        {0x79, "UsageFault (unaligned 4-byte access at 0x20000002, CCR.UNALIGN_TRP) at 0x2400008C"},
        {0x91, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> code = USAGE_CASES;
        code[RESET_VECTOR] = c.entry;
        const Outcome r = run(code);
        SCOPED_TRACE(c.first_line != nullptr ? c.first_line : "no fault");
        if (c.first_line == nullptr) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("HardFault at ", 0), 0U) << r.out;
        EXPECT_NE(r.out.substr(0, r.out.find('\n')).find(c.first_line), std::string::npos) << r.out;
    }
}

// The FPU before and after CPACR grants CP10 and CP11, one entry each, with the vector table:
//   0x40 vmov.f32 s0, #1.0 at reset (CPACR 0)
//   0x48 CPACR |= 0x00F00000; dsb; isb; vmov.f32 s0, #1.0
//   0x60 the HardFault handler: a system reset
const std::vector<uint8_t> FPU_CASES = {0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x61,
                                        0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB7,
                                        0xEE, 0x00, 0x0A, 0xFE, 0xE7, 0x00, 0x00, 0x07, 0x48, 0x4F, 0xF4, 0x70, 0x01,
                                        0x01, 0x60, 0xBF, 0xF3, 0x4F, 0x8F, 0xBF, 0xF3, 0x6F, 0x8F, 0xB7, 0xEE, 0x00,
                                        0x0A, 0xFE, 0xE7, 0x00, 0x00, 0x02, 0x48, 0x03, 0x49, 0x01, 0x60, 0xFE, 0xE7,
                                        0x88, 0xED, 0x00, 0xE0, 0x0C, 0xED, 0x00, 0xE0, 0x04, 0x00, 0xFA, 0x05};

TEST_F(FaultingImage, AFloatingPointInstructionBeforeCpacrGrantsTheFpuIsAHardFault)
{
    const struct {
        uint8_t entry;
        const char* first_line;  // null: the run is clean
    } cases[] = {
        {0x41, "floating-point instruction at 0x24000040 with the FPU not enabled (CPACR)"},
        {0x49, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> code = FPU_CASES;
        code[RESET_VECTOR] = c.entry;
        const Outcome r = run(code);
        SCOPED_TRACE(c.first_line != nullptr ? c.first_line : "no fault");
        if (c.first_line == nullptr) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("HardFault at ", 0), 0U) << r.out;
        EXPECT_NE(r.out.substr(0, r.out.find('\n')).find(c.first_line), std::string::npos) << r.out;
    }
}

// The FPU's code translated while CPACR granted it, run again after a system reset put CPACR
// back: a flag in RAM (kept across the reset) says which pass this is.
//   0x10 reset: if (flag) goto 0x36; flag = 1; CPACR |= 0x00F00000; dsb; isb; bl 0x3C; AIRCR = SYSRESETREQ
//   0x36        bl 0x3C; b .
//   0x3C        vmov.f32 s0, #1.0; bx lr
//   0x42 the HardFault handler: b .
const std::vector<uint8_t> FPU_AFTER_A_RESET = {0x00, 0x10, 0x00, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00,
                                                0x00, 0x43, 0x00, 0x00, 0x24, 0x0C, 0x48, 0x01, 0x68, 0x79, 0xB9,
                                                0x01, 0x21, 0x01, 0x60, 0x0B, 0x4A, 0x4F, 0xF4, 0x70, 0x03, 0x13,
                                                0x60, 0xBF, 0xF3, 0x4F, 0x8F, 0xBF, 0xF3, 0x6F, 0x8F, 0x00, 0xF0,
                                                0x07, 0xF8, 0x07, 0x4A, 0x07, 0x4B, 0x13, 0x60, 0xFE, 0xE7, 0x00,
                                                0xF0, 0x01, 0xF8, 0xFE, 0xE7, 0xB7, 0xEE, 0x00, 0x0A, 0x70, 0x47,
                                                0xFE, 0xE7, 0x54, 0x00, 0x00, 0x24, 0x88, 0xED, 0x00, 0xE0, 0x0C,
                                                0xED, 0x00, 0xE0, 0x04, 0x00, 0xFA, 0x05, 0x00, 0x00, 0x00, 0x00};

TEST_F(FaultingImage, TheFpuWatchReachesCodeTranslatedBeforeAReset)
{
    const Outcome r = run(FPU_AFTER_A_RESET);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("reset at ", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("floating-point instruction at 0x2400003C with the FPU not enabled (CPACR)"),
              std::string::npos)
        << r.out;
}

}  // namespace

namespace {

// Vector table (SP, reset, NMI, HardFault) and code: VTOR = 0x24000000, then a load from
// 0x50000000, which nothing answers; the HardFault handler is `bx lr`, back into the fault.
const std::vector<uint8_t> RETURNS_INTO_THE_FAULT = {0x00, 0x00, 0x08, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00,
                                                     0x00, 0x00, 0x21, 0x00, 0x00, 0x24, 0x4F, 0xF0, 0x10, 0x50,
                                                     0x03, 0x49, 0x08, 0x60, 0x4F, 0xF0, 0xA0, 0x40, 0x01, 0x68,
                                                     0xF7, 0xE7, 0x70, 0x47, 0x00, 0x00, 0x08, 0xED, 0x00, 0xE0};

// PLLCFGR = 0 (no output enabled), PLL1 on, wait for PLL1RDY, CFGR.SW = PLL1: a system clock of 0 Hz.
const std::vector<uint8_t> SYSTEM_CLOCK_OFF = {0x00, 0x00, 0x08, 0x24, 0x09, 0x00, 0x00, 0x24, 0x08, 0x48, 0x00, 0x21,
                                               0xC1, 0x62, 0x01, 0x68, 0x41, 0xF0, 0x80, 0x71, 0x01, 0x60, 0x01, 0x68,
                                               0x11, 0xF0, 0x00, 0x7F, 0xFB, 0xD0, 0x01, 0x69, 0x41, 0xF0, 0x03, 0x01,
                                               0x01, 0x61, 0x01, 0x32, 0xFD, 0xE7, 0x00, 0x00, 0x00, 0x44, 0x02, 0x58};

// A loop that flips CCR.DIV_0_TRP at every pass: ldr r1, [CCR]; eor r1, #0x10; str r1, [CCR].
const std::vector<uint8_t> TOGGLES_THE_TRAP = {0x00, 0x00, 0x08, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00,
                                               0x1F, 0x00, 0x00, 0x24, 0x03, 0x48, 0x01, 0x68, 0x81, 0xF0, 0x10, 0x01,
                                               0x01, 0x60, 0x01, 0x32, 0xF9, 0xE7, 0xFE, 0xE7, 0x14, 0xED, 0x00, 0xE0};

// Calls `sdiv r4, r5, r7` (r7 = 0) at 0x24000030 once without the trap, sets DIV_0_TRP, then calls
// the same, already translated, code again.
const std::vector<uint8_t> DIVIDES_BEFORE_AND_AFTER_THE_TRAP = {
    0x00, 0x00, 0x08, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x37, 0x00, 0x00, 0x24,
    0x09, 0x4B, 0x05, 0x25, 0x00, 0x27, 0x00, 0x26, 0x00, 0xF0, 0x0A, 0xF8, 0x00, 0x2E, 0x06, 0xD1,
    0x06, 0x48, 0x01, 0x68, 0x41, 0xF0, 0x10, 0x01, 0x01, 0x60, 0x01, 0x26, 0xF4, 0xE7, 0xFE, 0xE7,
    0x95, 0xFB, 0xF7, 0xF4, 0x70, 0x47, 0xFE, 0xE7, 0x02, 0x00, 0x00, 0x20, 0x14, 0xED, 0x00, 0xE0};

TEST_F(FaultingImage, AFaultThatRepeatsWithoutAResetIsCutLikeAFaultLoop)
{
    const Outcome r = run(RETURNS_INTO_THE_FAULT);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("bus fault: read32 at 0x50000000", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("fault loop: 16 rounds"), std::string::npos) << r.out;
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

TEST_F(FaultingImage, ASystemClockSwitchedOffIsTheFirmwaresFaultInOneLine)
{
    std::ofstream(folder / "script.txt") << "shot early.png\nwait 2\nshot late.png\n";
    const Outcome r = run(SYSTEM_CLOCK_OFF);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(": the system clock is off (0 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + (folder / "early.png").string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "late.png"));
}

// Watching the trap bits costs little whatever the image does with them: a loop of toggles runs
// its virtual time (it did not reach 2 ms in minutes when every toggle flushed the translated
// code), and a divide translated before the bit was set still traps after.
TEST_F(FaultingImage, TogglingTheTrapBitsCostsLittleAndATrapReachesCodeTranslatedBefore)
{
    std::ofstream(folder / "script.txt") << "wait 20\n";
    const Outcome toggles = run(TOGGLES_THE_TRAP);
    EXPECT_EQ(toggles.status, 0) << toggles.out << toggles.err;

    const Outcome divides = run(DIVIDES_BEFORE_AND_AFTER_THE_TRAP);
    EXPECT_EQ(divides.status, 1) << divides.out << divides.err;
    EXPECT_NE(divides.out.find("UsageFault (division by zero, CCR.DIV_0_TRP) at 0x24000030"), std::string::npos)
        << divides.out;
}

}  // namespace

namespace {

// A storm: VTOR = 0x24000000, then stores to 0x50000000, 0x50000004, ... for ever; the HardFault
// handler steps the stacked PC past the store and returns, so each fault is at a new address.
//   0x10 ldr r0, =VTOR; mov.w r1, #0x24000000; str r1, [r0]; mov.w r2, #0x50000000
//   0x1C str r1, [r2]; adds r2, #4; b 0x1C
//   0x22 hardfault: ldr r0, [sp, #24]; adds r0, #2; str r0, [sp, #24]; bx lr
const std::vector<uint8_t> FAULTS_AT_EVER_NEW_ADDRESSES = {0x00, 0x10, 0x00, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00,
                                                           0x00, 0x00, 0x23, 0x00, 0x00, 0x24, 0x06, 0x48, 0x4F, 0xF0,
                                                           0x10, 0x51, 0x01, 0x60, 0x4F, 0xF0, 0xA0, 0x42, 0x11, 0x60,
                                                           0x04, 0x32, 0xFC, 0xE7, 0x06, 0x98, 0x02, 0x30, 0x06, 0x90,
                                                           0x70, 0x47, 0x00, 0x00, 0x08, 0xED, 0x00, 0xE0};

TEST_F(FaultingImage, AStormOfFaultsIsSaidInAFewLinesAndACount)
{
    const Outcome r = run(FAULTS_AT_EVER_NEW_ADDRESSES);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines;
    std::istringstream said(r.out);
    for (std::string l; std::getline(said, l);) {
        lines.push_back(l);
    }
    // The first faults, the rule broken on the way (LTDC's block, unclocked, ignores its store), the count.
    ASSERT_EQ(lines.size(), sim::LINES_OF_A_KIND + 2U) << r.out;
    EXPECT_EQ(lines.front().rfind("bus fault: write32 at 0x50000000:", 0), 0U) << r.out;
    EXPECT_EQ(lines[sim::LINES_OF_A_KIND - 1].rfind("bus fault: write32 at 0x5000004C:", 0), 0U) << r.out;
    EXPECT_EQ(lines[sim::LINES_OF_A_KIND].rfind("LTDC accessed while its clock is off", 0), 0U) << r.out;
    EXPECT_EQ(lines.back().rfind("counted, not printed after the first 20 of each kind: faults ", 0), 0U) << r.out;
}

}  // namespace
