// The board owner's load path against `mandelsim run --stlink`: the real OpenOCD, through the
// project's own tools/board.cfg with only the probe's backend changed, loads, verifies (its CRC
// routine running on the emulated core) and starts the image, and the run's pictures are those
// of a run without the probe.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>

#include "tests/emu/debug/child_process.hpp"
#include "tests/support/image_call.hpp"
#include "tests/support/sanitizer.hpp"

namespace {

using namespace debug_test;

constexpr const char* MANDELSIM = MANDELSIM_PATH;
constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* GDB = GDB_PATH;
constexpr const char* LOAD_SCRIPT = LOAD_SCRIPT_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr const char* LISTENING = "stlink server listening on 127.0.0.1:";
constexpr const char* GDB_LISTENING = "gdb server listening on 127.0.0.1:";
// What OpenOCD says when its CRC routine did not end on its BKPT and it compares by reading back.
constexpr const char* CRC_FALL_BACK = "error executing cortex_m crc algorithm";

using test_build::UNDER_ADDRESS_SANITIZER;

// The title, still on the panel well after the image started (the CRC routine's few
// milliseconds before it do not show).
constexpr const char* THE_TITLE = "wait 400\nshot title.png\ndump title.raw\n";

class StlinkOpenocd : public debug_test::RunFolder {
protected:
    void SetUp() override
    {
        if (std::string(OPENOCD).empty()) {
            GTEST_SKIP() << "openocd is not installed";
        }
        if (!fs::exists(IMAGE)) {
            FAIL() << "no image at " << IMAGE << " (the firmware preset builds it)";
        }
        if (UNDER_ADDRESS_SANITIZER) {
            GTEST_SKIP() << "OpenOCD gives up on a request after about 1 s; the emulated runs are too slow under "
                            "AddressSanitizer";
        }
        make_folder("mandelsim-stlink-");
    }

    std::vector<std::string> probed_args(const fs::path& script_file, const fs::path& out)
    {
        std::vector<std::string> args = run_args(script_file, out);
        args.insert(args.end(), {"--stlink", "0", "--blank"});  // any free port: tests run side by side
        return args;
    }
    static std::pair<std::string, int> openocd(std::vector<std::string> args, const std::vector<std::string>& commands)
    {
        return openocd_said(std::move(args), commands);
    }
    // OpenOCD through the board file, the backend line, then `commands`: what it said, and its status.
    // Its own servers stay closed: tests run side by side, and nobody connects to them here.
    static std::pair<std::string, int> openocd_hla(uint16_t port, const std::vector<std::string>& commands)
    {
        return openocd({"-f", BOARD_CONFIG, "-c", "hla_stlink_backend tcp " + std::to_string(port)}, commands);
    }
    // The other branch of the target file: the st-link driver on dapdirect, no reset line
    // (SYSRESETREQ resets), DBGMCU through AP2.
    static std::pair<std::string, int> openocd_dapdirect(uint16_t port, const std::vector<std::string>& commands)
    {
        return openocd({"-f", "interface/stlink-dap.cfg", "-c", "st-link backend tcp " + std::to_string(port), "-c",
                        "transport select dapdirect_swd", "-f", "target/stm32h7x.cfg"},
                       commands);
    }

    // gdb-multiarch in batch mode running the project's load script against `target`.
    static Child gdb_loading(const std::string& target)
    {
        return spawn({GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off", "-ex",
                      "target remote " + target, "-x", LOAD_SCRIPT, IMAGE});
    }
    // OpenOCD's own GDB server on gdb's pipe (no port to fight over), through the board file and the
    // backend line; its log goes to a file, as its stdout is the pipe.
    static std::string openocd_on_a_pipe(uint16_t port, const fs::path& log)
    {
        return "| '" + std::string(OPENOCD) + "' -f '" + BOARD_CONFIG + "' -c 'hla_stlink_backend tcp " +
               std::to_string(port) + "' -c 'gdb_port pipe' -c 'telnet_port disabled' -c 'tcl_port disabled' " +
               "-c 'log_output " + log.string() + "'";
    }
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
    // In the board owner's words, with the bytes of mandelbrot.bin (what the image loads).
    const auto image_bytes = fs::file_size(fs::path(IMAGE).replace_extension(".bin"));
    EXPECT_TRUE(said.find("loaded " + std::to_string(image_bytes) + " bytes into AXI SRAM at 0x24000000, verified") !=
                std::string::npos)
        << said;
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

// One load script, both paths: tools/load.gdb through OpenOCD's GDB server on the probe, and through
// mandelsim's own GDB server.
TEST_F(StlinkOpenocd, TheLoadScriptThroughOpenocdsGdbServerGivesThePicturesOfMandelsimsOwn)
{
    if (std::string(GDB).empty()) {
        GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    const fs::path s = script("first.script", PART_OF_THE_FIRST_PICTURE);
    std::vector<std::string> direct_args = run_args(s, folder / "direct");
    direct_args.insert(direct_args.end(), {"--gdb", "0", "--blank"});
    DebuggedRun direct(direct_args, GDB_LISTENING);
    ASSERT_NE(direct.port(), 0) << direct.said();
    DebuggedRun probed(probed_args(s, folder / "probed"), LISTENING);
    ASSERT_NE(probed.port(), 0) << probed.said();

    const Child through_gdb = gdb_loading("127.0.0.1:" + std::to_string(direct.port()));
    const fs::path log = folder / "openocd.log";
    const Child through_openocd = gdb_loading(openocd_on_a_pipe(probed.port(), log));
    const std::string gdb_said = read_all(through_gdb.out);
    EXPECT_EQ(exit_status(through_gdb.pid), 0) << gdb_said;
    const std::string openocd_said = read_all(through_openocd.out);
    // The run ends at the script's end and takes the probe with it: OpenOCD loses the target, and
    // GDB gives up on it.
    exit_status(through_openocd.pid);
    EXPECT_EQ(direct.finish(), 0) << direct.said();
    EXPECT_EQ(probed.finish(), 0) << probed.said();

    for (const std::string* said : {&gdb_said, &openocd_said}) {
        EXPECT_TRUE(std::regex_search(*said, std::regex("Loading section \\.text"))) << *said;
        EXPECT_TRUE(std::regex_search(*said, std::regex("Start address 0x2400[0-9a-f]{4}, load size [0-9]+"))) << *said;
    }
    const std::string openocd_log = file_bytes(log);
    EXPECT_TRUE(openocd_log.find("Cortex-M7 r1p2 processor detected") != std::string::npos) << openocd_log;
    EXPECT_TRUE(probed.said().find("reset by the debugger") != std::string::npos) << probed.said();
    for (const char* file : {"part.png", "part.raw"}) {
        const std::string through_the_probe = file_bytes(folder / "probed" / file);
        EXPECT_FALSE(through_the_probe.empty()) << file;
        EXPECT_TRUE(through_the_probe == file_bytes(folder / "direct" / file))
            << file << " differs between OpenOCD's GDB server and mandelsim's";
    }
}

// OpenOCD prints a configuration file's last result: a board file ending in a proc's definition
// would say that proc's name before every step, a line the board owner cannot place.
TEST_F(StlinkOpenocd, TheBoardFileSaysNothingOfItsOwnBeforeItsSteps)
{
    const auto [said, status] = openocd({"-f", BOARD_CONFIG}, {"shutdown"});
    EXPECT_EQ(status, 0) << said;
    std::istringstream config(file_bytes(BOARD_CONFIG));
    const std::regex proc_definition("^proc ([A-Za-z_]+) ");
    int procs = 0;
    for (std::string line; std::getline(config, line);) {
        std::smatch name;
        if (std::regex_search(line, name, proc_definition)) {
            ++procs;
            EXPECT_FALSE(std::regex_search(said, std::regex("(^|\\n)" + name[1].str() + "(\\n|$)")))
                << name[1] << " in\n"
                << said;
        }
    }
    EXPECT_GT(procs, 0);
}

TEST_F(StlinkOpenocd, AWordChangedAfterTheLoadFailsVerification)
{
    DebuggedRun run(probed_args(script("title.script", THE_TITLE), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    const auto [said, status] =
        openocd_hla(run.port(),
                    {"init", "reset halt", "load_image " + std::string(IMAGE) + " 0 elf", "mww 0x24000100 0x12345678",
                     "verify_image " + std::string(IMAGE) + " 0 elf", "shutdown"});
    EXPECT_NE(status, 0) << said;
    EXPECT_TRUE(said.find(CRC_FALL_BACK) == std::string::npos) << said;
    EXPECT_TRUE(std::regex_search(said, std::regex("checksum mismatch"))) << said;
    EXPECT_TRUE(std::regex_search(said, std::regex("address 0x24000100\\. Was 0x78"))) << said;
    // The core stays halted for the next debugger: the run is ended from outside.
    ::kill(run.pid(), SIGTERM);
    run.finish();
}

TEST_F(StlinkOpenocd, DapdirectLoadsBreaksOnTheRendererReadsStepsAndRunsToTheSamePictures)
{
    const std::string render = std::to_string(image_call::ImageOnCore(IMAGE).symbol("app::render_mandelbrot"));
    const fs::path s = script("first.script", "wait 400\ntap ZOOM_IN\nidle 300\nshot first.png\n");
    const Child plain = spawn(run_args(s, folder / "plain"));
    DebuggedRun run(probed_args(s, folder / "probed"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    const std::string image(IMAGE);
    const auto result = openocd_dapdirect(run.port(), {"init",
                                                       "reset halt",
                                                       "load_image " + image + " 0 elf",
                                                       "verify_image " + image + " 0 elf",
                                                       "reg msp [mrw 0x24000000]",
                                                       "reg pc [mrw 0x24000004]",
                                                       "reg xPSR 0x01000000",
                                                       "bp " + render + " 2 hw",
                                                       "resume",
                                                       "wait_halt 120000",
                                                       "reg pc",
                                                       "reg msp",
                                                       "mdw 0x24000000 2",
                                                       "stm32h7x.ap2 mdw 0xE00E1000",
                                                       "stm32h7x.ap2 mdw 0xE00E1004",
                                                       "catch {stm32h7x.ap2 mdw 0xE00E8000}",
                                                       "catch {mdw 0x90000000}",
                                                       "step",
                                                       "reg pc",
                                                       "rbp " + render,
                                                       "resume",
                                                       "shutdown"});
    const std::string& said = result.first;
    EXPECT_EQ(result.second, 0) << said;
    auto shows = [&said](const std::string& pattern) { return std::regex_search(said, std::regex(pattern)); };
    // Every byte loaded is verified, whatever the image's size.
    EXPECT_TRUE(shows("downloaded ([0-9]+) bytes[\\s\\S]*verified \\1 bytes")) << said;
    EXPECT_FALSE(shows(CRC_FALL_BACK)) << said;
    EXPECT_TRUE(shows("halted due to breakpoint.*\n.*pc: 0x" +
                      [&] {
                          char text[16];
                          std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(std::stoul(render)));
                          return std::string(text);
                      }()))
        << said;
    EXPECT_TRUE(shows("0x24000000: [0-9a-f]{8} [0-9a-f]{8}")) << said;
    EXPECT_TRUE(shows("0xe00e1000: ....0480")) << said;  // DBGMCU IDCODE, the H7A3/B3 line
    EXPECT_TRUE(shows("0xe00e1004: 0070003f")) << said;  // as the target file's examine-end set it
    EXPECT_TRUE(shows("halted due to single-step")) << said;
    EXPECT_EQ(run.finish(), 0) << run.said();
    EXPECT_TRUE(run.said().find("reset by the debugger") != std::string::npos) << run.said();
    const std::string plain_said = read_all(plain.out);
    ASSERT_EQ(exit_status(plain.pid), 0) << plain_said;
    const std::string probed = file_bytes(folder / "probed" / "first.png");
    EXPECT_FALSE(probed.empty());
    EXPECT_TRUE(probed == file_bytes(folder / "plain" / "first.png")) << "differs from the run without the probe";
}

// The board's own flash, as OpenOCD's stm32h7x driver finds it on a board fresh from the factory:
// a run with only --flash (no image: the core waits at reset for the probe), kept in `file`.
class StlinkFlash : public StlinkOpenocd {
protected:
    std::vector<std::string> flash_args(const fs::path& file)
    {
        return {MANDELSIM,
                "run",
                "--headless",
                "--script",
                script("long.script", "wait 60000\n").string(),
                "--out",
                (folder / "out").string(),
                "--stlink",
                "0",
                "--flash",
                file.string()};
    }
    // OpenOCD's commands on such a board; the run is ended from outside once it is done, as the
    // core stays halted for the next debugger.
    std::pair<std::string, int> on_the_board(const fs::path& file, std::vector<std::string> commands)
    {
        DebuggedRun run(flash_args(file), LISTENING);
        EXPECT_NE(run.port(), 0) << run.said();
        commands.insert(commands.begin(), {"init", "reset halt"});
        commands.emplace_back("shutdown");
        auto result = openocd_hla(run.port(), commands);
        ::kill(run.pid(), SIGTERM);
        run.finish();
        return result;
    }
};

TEST_F(StlinkFlash, TheProbeNamesTheTwoMegabyteFlashAndTheFactoryBootAddresses)
{
    const auto [said, status] = on_the_board(folder / "board.flash", {"flash probe 0", "stm32h7x option_read 0 0x40"});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(said.find("Device: STM32H7Ax/7Bx") != std::string::npos) << said;
    EXPECT_TRUE(said.find("flash size probed value 2048k") != std::string::npos) << said;
    EXPECT_TRUE(said.find("Bank (0) size is 1024 kb, base address is 0x08000000") != std::string::npos) << said;
    // BOOT_ADD1 (the system boot loader) in bits 31:16, BOOT_ADD0 (the flash) in bits 15:0.
    EXPECT_TRUE(said.find("Option Register: <0x52002040> = 0x1ff00800") != std::string::npos) << said;
}

TEST_F(StlinkFlash, AnOptionWriteChangesBootAdd0AndTheBoardKeepsIt)
{
    const fs::path file = folder / "board.flash";
    const auto [said, status] =
        on_the_board(file, {"stm32h7x option_write 0 0x44 0x2400 0xffff", "stm32h7x option_read 0 0x40"});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(said.find("Option Register: <0x52002040> = 0x1ff02400") != std::string::npos) << said;
    const auto [again, again_status] = on_the_board(file, {"stm32h7x option_read 0 0x40"});
    EXPECT_EQ(again_status, 0) << again;
    EXPECT_TRUE(again.find("Option Register: <0x52002040> = 0x1ff02400") != std::string::npos) << again;
}

// The driver's loader and the CRC routine both run on the emulated core, from the work area in DTCM.
TEST_F(StlinkFlash, AFileWrittenIntoAnErasedSectorVerifiesOnTheCoreAndStaysInTheBoardsFlash)
{
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 37U + 11U) & 0xFFU);
    }
    const fs::path small = folder / "small.bin";
    std::ofstream(small, std::ios::binary) << bytes;
    const fs::path file = folder / "board.flash";
    const auto [said, status] =
        on_the_board(file, {"flash erase_sector 0 0 0", "flash write_image " + small.string() + " 0x08000000 bin",
                            "verify_image " + small.string() + " 0x08000000 bin"});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(said.find("erased sectors 0 through 0 on flash bank 0") != std::string::npos) << said;
    EXPECT_TRUE(said.find("verified 1000 bytes") != std::string::npos) << said;
    EXPECT_TRUE(said.find(CRC_FALL_BACK) == std::string::npos) << said;
    EXPECT_TRUE(said.find("Error") == std::string::npos) << said;
    EXPECT_EQ(file_bytes(file).substr(0, bytes.size()), bytes);
}

}  // namespace
