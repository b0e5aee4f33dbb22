// Small images that wait for a flag: one that nothing on the board could ever raise ends the
// run at once with one line naming the register, the bits and the loop; one that an event of
// the board could still raise is merely idle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/emu/elf_bytes.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t AXI_SRAM = 0x24000000;
constexpr std::size_t RESET_VECTOR = 4;

// Vector table (SP, reset) and three waits on RCC CR with nothing enabled (the reset vector's
// low byte picks one):
//   0x40 ldr r1, [RCC CR]; tst r1, #PLL1RDY; beq back; b .
//   0x4C the mask of HSERDY in a register, as wait_field keeps it:
//        ldr r1, [RCC CR]; ands r1, r2; lsrs r1, r4; cmp r3, r1; bne back; b .
//   0x62 SysTick counting (no interrupt), then the wait of 0x40
//   0x84 cpsid i; b .   (a loop that touches nothing, interrupts masked)
//   0x88 b .            (the same with interrupts open: an interrupt could still end it)
const std::vector<uint8_t> WAITS = {0x00, 0x10, 0x00, 0x20, 0x41, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x48, 0x01, 0x68, 0x11, 0xF0,
                                    0x00, 0x7F, 0xFB, 0xD0, 0xFE, 0xE7, 0x0B, 0x48, 0x01, 0x22, 0x11, 0x24, 0xA2, 0x40,
                                    0x01, 0x23, 0x01, 0x68, 0x11, 0x40, 0xE1, 0x40, 0x8B, 0x42, 0xFA, 0xD1, 0xFE, 0xE7,
                                    0x07, 0x48, 0x6F, 0xF0, 0x7F, 0x41, 0x41, 0x60, 0x05, 0x21, 0x01, 0x60, 0x03, 0x48,
                                    0x01, 0x68, 0x11, 0xF0, 0x00, 0x7F, 0xFB, 0xD0, 0xFE, 0xE7, 0x00, 0x00, 0x00, 0x44,
                                    0x02, 0x58, 0x10, 0xE0, 0x00, 0xE0, 0x72, 0xB6, 0xFE, 0xE7, 0xFE, 0xE7};

class StallImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("mandelsim-stall-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "script.txt") << "wait 50\n";
    }
    void TearDown() override { fs::remove_all(folder); }
    Outcome run(uint8_t entry)
    {
        std::vector<uint8_t> code = WAITS;
        code[RESET_VECTOR] = entry;
        elf_bytes::ProgramHeader h{AXI_SRAM, static_cast<uint32_t>(code.size()), code};
        const auto bytes = elf_bytes::executable({h});
        const fs::path image = folder / "wait.elf";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return mandelsim({"run", "--headless", "--image", image.string(), "--script", (folder / "script.txt").string(),
                          "--out", folder.string()});
    }
    fs::path folder;
};

TEST_F(StallImage, AWaitNothingCouldEndEndsTheRunWithOneLineAndAWaitAnEventCouldEndRunsOn)
{
    const struct {
        uint8_t entry;
        const char* line;  // null: merely idle, the script runs to its end
    } cases[] = {
        {0x41, "stall: waiting at 0x24000042 for RCC CR bit 25, which can never change\n"},
        {0x4D, "stall: waiting at 0x24000056 for RCC CR bit 17, which can never change\n"},
        {0x63, nullptr},
        {0x85, "stall: looping at 0x24000086 with interrupts masked, which nothing but a reset can end\n"},
        {0x89, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Outcome r = run(c.entry);
        if (c.line == nullptr) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("stall"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, c.line) << r.err;
        }
    }
}

}  // namespace
