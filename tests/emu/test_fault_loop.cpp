// Images that fault again and again: the run says the loop once, with its count, and ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/emu/elf_bytes.hpp"
#include "tests/sim/mandelsim_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t AXI_SRAM = 0x24000000;
constexpr std::size_t RESET_VECTOR = 4;

// Vector table (SP, reset, HardFault) and code, assembled for the Cortex-M7:
//   0x40 reset:     ldr r0, =VTOR; ldr r1, =0x24000000; str r1, [r0]
//   0x46            udf #1
//   0x48 hardfault: ldr r0, =AIRCR; ldr r1, =0x05FA0004 (SYSRESETREQ); str r1, [r0]; b .
const std::vector<uint8_t> FAULTING_CODE = {
    0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x49, 0x00, 0x00, 0x24, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x48, 0x04, 0x49, 0x01, 0x60, 0x01, 0xde,
    0x03, 0x48, 0x04, 0x49, 0x01, 0x60, 0xfe, 0xe7, 0x08, 0xed, 0x00, 0xe0, 0x00, 0x00, 0x00, 0x24, 0x0c, 0xed,
    0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};
constexpr uint8_t UDF_AT_RESET = 0x47;  // the reset vector's low byte: straight to the udf

class FaultLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("mandelsim-fault-loop-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "script.txt") << "wait 2000\n";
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

TEST_F(FaultLoop, IsSaidOnceWithItsCountAndWhereItFaultsAndEndsTheRun)
{
    std::vector<uint8_t> before_vtor = FAULTING_CODE;
    before_vtor[RESET_VECTOR] = UDF_AT_RESET;
    const struct {
        std::vector<uint8_t> code;
        const char* cause;
    } cases[] = {
        // No vector table yet: the HardFault cannot even be entered.
        {before_vtor, "its vector at 0x0000000C (VTOR 0x00000000) is not in RAM"},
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

}  // namespace
