// The board owner's flash path against `mandelsim run --stlink`: the real OpenOCD, through the
// project's own tools/board.cfg with only the probe's backend changed, programs the flash image
// with its stm32h7x driver (its loader and its CRC routine running on the emulated core), and the
// board then boots from flash through the boot loader as the chip does. What the board file must
// refuse (a protected chip, a chip of another line) it refuses before anything is written.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "tests/emu/debug/child_process.hpp"
#include "tests/support/sanitizer.hpp"

namespace {

using namespace debug_test;

constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
const std::string FIRMWARE_DIR = MANDEL_FIRMWARE_DIR;
constexpr const char* LISTENING = "stlink server listening on 127.0.0.1:";
// A run that outlasts every OpenOCD session of a test (the core waits halted meanwhile).
constexpr const char* LONG_RUN = "wait 5000\n";

using test_build::UNDER_ADDRESS_SANITIZER;

class FlashOpenocd : public RunFolder {
protected:
    void SetUp() override
    {
        if (std::string(OPENOCD).empty()) {
            GTEST_SKIP() << "openocd is not installed";
        }
        if (!fs::exists(flash_image())) {
            FAIL() << "no flash image at " << flash_image() << " (the firmware preset builds it)";
        }
        if (UNDER_ADDRESS_SANITIZER) {
            GTEST_SKIP() << "OpenOCD gives up on a request after about 1 s; the emulated runs are too slow under "
                            "AddressSanitizer";
        }
        make_folder("mandelsim-flash-");
    }
    static std::string flash_image() { return FIRMWARE_DIR + "/mandelbrot-flash.elf"; }

    // OpenOCD through the board file and the backend line, then `commands`: what it said, and its
    // status. `servers_closed`: the test closes OpenOCD's servers itself (the board file's steps do).
    static std::pair<std::string, int> openocd(uint16_t port, const std::vector<std::string>& commands,
                                               bool servers_closed = true)
    {
        std::vector<std::string> args{OPENOCD, "-f", BOARD_CONFIG, "-c",
                                      "hla_stlink_backend tcp " + std::to_string(port)};
        if (servers_closed) {
            for (const char* server : {"gdb_port", "telnet_port", "tcl_port"}) {
                args.insert(args.end(), {"-c", std::string(server) + " disabled"});
            }
        }
        for (const std::string& c : commands) {
            args.insert(args.end(), {"-c", c});
        }
        const Child child = spawn(args);
        std::string said = read_all(child.out);
        return {said, exit_status(child.pid)};
    }
    static std::pair<std::string, int> flash_and_start(uint16_t port)
    {
        return openocd(port, {"flash_and_start " + flash_image()}, false);
    }
    // The first words of flash, as OpenOCD reads them.
    static std::string flash_start(uint16_t port)
    {
        return openocd(port, {"init", "mdw 0x08000000 4", "shutdown"}).first;
    }
    std::vector<std::string> probed_args(const std::vector<std::string>& board)
    {
        std::vector<std::string> args = run_args(script("long.script", LONG_RUN), folder / "out");
        args.insert(args.end(), {"--stlink", "0"});
        args.insert(args.end(), board.begin(), board.end());
        return args;
    }
};

constexpr const char* ERASED_START = "0x08000000: ffffffff ffffffff ffffffff ffffffff";

// Each protection set through the option bytes as a board owner would, then `make flash`'s step.
TEST_F(FlashOpenocd, AProtectedChipIsReportedAsSuchAndNothingIsWritten)
{
    const struct {
        const char* protect;
        const char* said;
    } cases[] = {
        {"stm32h7x lock 0", "Error: the chip's flash is read-out protected (RDP 0x00, not 0xAA)"},
        // Group 0, sectors 0 to 3.
        {"stm32h7x option_write 0 0x3c 0xFFFFFFFE 0xFFFFFFFF",
         "Error: sectors 0 to 15 of bank 1 are write-protected (FLASH_WPSN_CUR1R 0xFFFFFFFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protect);
        DebuggedRun run(probed_args({"--blank"}), LISTENING);
        ASSERT_NE(run.port(), 0) << run.said();
        const auto [protecting, protected_status] = openocd(run.port(), {"init", "reset halt", c.protect, "shutdown"});
        ASSERT_EQ(protected_status, 0) << protecting;

        const auto [said, status] = flash_and_start(run.port());
        EXPECT_NE(status, 0) << said;
        EXPECT_TRUE(said.find(c.said) != std::string::npos) << said;
        EXPECT_TRUE(said.find("nothing was written") != std::string::npos) << said;
        EXPECT_TRUE(said.find("programmed") == std::string::npos) << said;
        const std::string start = flash_start(run.port());
        EXPECT_TRUE(start.find(ERASED_START) != std::string::npos) << start;
        ::kill(run.pid(), SIGTERM);
        run.finish();
    }
}

}  // namespace
