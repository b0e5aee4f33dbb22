// The board owner's load path against `mandelsim run --stlink`: the real OpenOCD, through the
// project's own tools/board.cfg with only the probe's backend changed, loads, verifies (its CRC
// routine running on the emulated core) and starts the image, and the run's pictures are those
// of a run without the probe.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "tests/emu/debug/child_process.hpp"

namespace {

using namespace debug_test;

constexpr const char* MANDELSIM = MANDELSIM_PATH;
constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr const char* LISTENING = "stlink server listening on 127.0.0.1:";
// What OpenOCD says when its CRC routine did not end on its BKPT and it compares by reading back.
constexpr const char* CRC_FALL_BACK = "error executing cortex_m crc algorithm";

#ifdef __SANITIZE_ADDRESS__
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// The title, still on the panel well after the image started (the CRC routine's few
// milliseconds before it do not show).
constexpr const char* THE_TITLE = "wait 400\nshot title.png\ndump title.raw\n";

class StlinkOpenocd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(OPENOCD).empty()) {
            GTEST_SKIP() << "openocd is not installed";
        }
        if (!fs::exists(IMAGE)) {
            GTEST_SKIP() << "no image at " << IMAGE << " (the firmware preset builds it)";
        }
        if (UNDER_ADDRESS_SANITIZER) {
            GTEST_SKIP() << "OpenOCD gives up on a request after about 1 s; the emulated runs are too slow under "
                            "AddressSanitizer";
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / ("mandelsim-stlink-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path script(const std::string& name, const std::string& text)
    {
        const fs::path path = folder / name;
        std::ofstream(path) << text;
        return path;
    }
    std::vector<std::string> run_args(const fs::path& script_file, const fs::path& out)
    {
        return {MANDELSIM, "run", "--headless", "--image", IMAGE, "--script", script_file.string(), "--out", out.string()};
    }
    std::vector<std::string> probed_args(const fs::path& script_file, const fs::path& out)
    {
        std::vector<std::string> args = run_args(script_file, out);
        args.insert(args.end(), {"--stlink", "0", "--blank"});  // any free port: tests run side by side
        return args;
    }
    // OpenOCD through the board file, the backend line, then `commands`: what it said, and its status.
    // Its own servers stay closed: tests run side by side, and nobody connects to them here.
    static std::pair<std::string, int> openocd_hla(uint16_t port, const std::vector<std::string>& commands)
    {
        std::vector<std::string> args{OPENOCD, "-f", BOARD_CONFIG, "-c", "hla_stlink_backend tcp " + std::to_string(port)};
        for (const char* server : {"gdb_port", "telnet_port", "tcl_port"}) {
            args.insert(args.end(), {"-c", std::string(server) + " disabled"});
        }
        for (const std::string& c : commands) {
            args.insert(args.end(), {"-c", c});
        }
        const Child openocd = spawn(args);
        std::string said = read_all(openocd.out);
        return {said, exit_status(openocd.pid)};
    }

    fs::path folder;
};

TEST_F(StlinkOpenocd, LoadAndStartThroughTheBoardFileVerifiesOnTheCoreAndRunsToTheSamePictures)
{
    const fs::path s = script("title.script", THE_TITLE);
    const Child plain = spawn(run_args(s, folder / "plain"));
    DebuggedRun run(probed_args(s, folder / "probed"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();

    const auto [said, status] = openocd_hla(run.port(), {"load_and_start " + std::string(IMAGE)});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(said.find("Cortex-M7 r1p2 processor detected") != std::string::npos) << said;
    EXPECT_TRUE(said.find(CRC_FALL_BACK) == std::string::npos) << said;
    EXPECT_TRUE(said.find("Error") == std::string::npos) << said;
    EXPECT_EQ(run.finish(), 0) << run.said();
    EXPECT_TRUE(run.said().find("debugger detached") != std::string::npos) << run.said();
    const std::string plain_said = read_all(plain.out);
    ASSERT_EQ(exit_status(plain.pid), 0) << plain_said;
    for (const char* file : {"title.png", "title.raw"}) {
        const std::string probed = file_bytes(folder / "probed" / file);
        EXPECT_FALSE(probed.empty()) << file;
        EXPECT_TRUE(probed == file_bytes(folder / "plain" / file)) << file << " differs from the run without the probe";
    }
}

TEST_F(StlinkOpenocd, AWordChangedAfterTheLoadFailsVerification)
{
    DebuggedRun run(probed_args(script("title.script", THE_TITLE), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    const auto [said, status] = openocd_hla(run.port(), {"init", "reset halt", "load_image " + std::string(IMAGE) + " 0 elf",
                                                          "mww 0x24000100 0x12345678",
                                                          "verify_image " + std::string(IMAGE) + " 0 elf", "shutdown"});
    EXPECT_NE(status, 0) << said;
    EXPECT_TRUE(said.find(CRC_FALL_BACK) == std::string::npos) << said;
    EXPECT_TRUE(std::regex_search(said, std::regex("checksum mismatch"))) << said;
    EXPECT_TRUE(std::regex_search(said, std::regex("address 0x24000100\\. Was 0x78"))) << said;
    // The core stays halted for the next debugger: the run is ended from outside.
    ::kill(run.pid(), SIGTERM);
    run.finish();
}

}  // namespace
