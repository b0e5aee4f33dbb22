// The board owner's flash path against `mandelsim run --stlink`: the real OpenOCD, through the
// project's own tools/board.cfg with only the probe's backend changed, programs the flash image
// with its stm32h7x driver (its loader and its CRC routine running on the emulated core), and the
// board then boots from flash through the boot loader as the chip does. What the board file must
// refuse (a protected chip, a chip of another line) it refuses before anything is written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "sim/cli/run_command.hpp"
#include "tests/emu/debug/child_process.hpp"
#include "tests/support/sanitizer.hpp"

namespace {

using namespace debug_test;

constexpr const char* MANDELSIM = MANDELSIM_PATH;
constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* GDB = GDB_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
const std::string FIRMWARE_DIR = MANDEL_FIRMWARE_DIR;
constexpr const char* LISTENING = "stlink server listening on 127.0.0.1:";
// Virtual time runs on while OpenOCD programs (erases, flash words, the driver's loader waiting
// for each buffer, the board running on after the reset until OpenOCD leaves), and how much of it
// depends on OpenOCD's round trips in real time: a busy machine stretches it without bound. The
// probed runs the test ends itself wait longer than any test lasts; a run whose script must come
// after OpenOCD holds it until OpenOCD has gone.
constexpr const char* OUTLAST_OPENOCD = "wait 86400000\n";
// The title, a key and the first view, then EXIT and the title again after the reset.
constexpr const char* TITLE_FIRST_VIEW_EXIT =
    "wait 400\nshot title.png\ntap ZOOM_IN\nidle\nshot first.png\ntap EXIT\nwait 600\nshot again.png\n";
constexpr const char* PICTURES[] = {"title.png", "first.png", "again.png"};
// What the boot loader and its payload can take of the flash: sectors 0 to 15.
constexpr std::size_t BOOT_SECTORS_BYTES = 0x20000;
constexpr unsigned char ERASED = 0xFF;

using test_build::UNDER_ADDRESS_SANITIZER;

// OpenOCD's own ports (GDB, telnet, Tcl) held by someone else, as another OpenOCD or a GDB server
// would hold them; a port that is taken already is busy all the same.
class DefaultPortsBusy {
public:
    DefaultPortsBusy()
    {
        for (const uint16_t port : {3333, 4444, 6666}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0) {
                held_.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }
    ~DefaultPortsBusy()
    {
        for (const int fd : held_) {
            ::close(fd);
        }
    }
    DefaultPortsBusy(const DefaultPortsBusy&) = delete;
    DefaultPortsBusy& operator=(const DefaultPortsBusy&) = delete;

private:
    std::vector<int> held_;
};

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
        board = folder / "board.flash";
    }
    static std::string flash_image() { return FIRMWARE_DIR + "/mandelbrot-flash.elf"; }

    // OpenOCD through the board file and the backend line, then `commands`: what it said, and its
    // status. The board file's own steps close OpenOCD's servers themselves (`servers_closed`
    // false): run side by side, a test that left them open would find the ports busy.
    static std::pair<std::string, int> openocd(uint16_t port, const std::vector<std::string>& commands,
                                               bool servers_closed = true)
    {
        return openocd_said({"-f", BOARD_CONFIG, "-c", "hla_stlink_backend tcp " + std::to_string(port)}, commands,
                            servers_closed);
    }
    static std::pair<std::string, int> flash_and_start(uint16_t port)
    {
        return openocd(port, {"flash_and_start " + flash_image()}, false);
    }
    // A headless run of the board whose flash is `board` (no image in RAM), with `options`.
    std::vector<std::string> board_args(const fs::path& script_file, const fs::path& out,
                                        const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{MANDELSIM, "run",        "--headless", "--script",    script_file.string(),
                                      "--out",   out.string(), "--flash",    board.string()};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    std::vector<std::string> probed_args(const std::string& then, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args =
            board_args(script("probed.script", std::string(OUTLAST_OPENOCD) + then), folder / "probed", options);
        args.insert(args.end(), {"--stlink", "0"});
        return args;
    }
    // `make flash`'s step on the board, which then runs `then` once OpenOCD has gone: what OpenOCD
    // said (the run's in probed_said). The run is this process's, so that its script can wait for
    // OpenOCD's end.
    std::string program(const std::string& then)
    {
        sim::RunOptions o;
        o.headless = true;
        o.script = script("probed.script", then).string();
        o.out = (folder / "probed").string();
        o.flash = board.string();
        o.stlink_port = 0;
        std::ostringstream out, err;
        std::pair<std::string, int> programmed{"", -1};
        std::atomic<bool> gone{false};
        std::atomic<bool> run_over{false};
        std::thread openocd_thread;
        o.script_starts_when = [&gone] { return gone.load(); };
        o.on_power_on = [&](vboard::Board&) {
            const std::string said = out.str();
            const std::size_t at = said.find(LISTENING);
            const uint16_t port = at == std::string::npos
                                      ? 0
                                      : static_cast<uint16_t>(std::stoi(said.substr(at + std::strlen(LISTENING))));
            EXPECT_NE(port, 0) << said;
            openocd_thread = std::thread([&programmed, &gone, &run_over, port] {
                programmed = flash_and_start(port);
                gone = true;
                if (programmed.second != 0 && !run_over) {
                    ::kill(::getpid(), SIGINT);  // a core OpenOCD left halted would wait for ever
                }
            });
        };
        const int status = sim::run_command(o, out, err);
        run_over = true;
        if (openocd_thread.joinable()) {
            openocd_thread.join();
        }
        probed_said = out.str() + err.str();
        const auto& [said, openocd_status] = programmed;
        EXPECT_EQ(openocd_status, 0) << said;
        EXPECT_EQ(status, 0) << probed_said;
        return said;
    }
    [[nodiscard]] bool boot_sectors_erased() const
    {
        const std::string bytes = file_bytes(board);
        return bytes.size() >= BOOT_SECTORS_BYTES &&
               std::all_of(bytes.begin(), bytes.begin() + BOOT_SECTORS_BYTES,
                           [](char b) { return static_cast<unsigned char>(b) == ERASED; });
    }

    fs::path board;  // the board's flash and option bytes, kept across its runs
    std::string probed_said;
};

TEST_F(FlashOpenocd, ProgrammedThroughTheBoardFileTheBoardBootsThroughTheLoaderAndRemembersIt)
{
    // The board as every other run has it: the image in AXI SRAM, booting from there.
    const Child plain = spawn(run_args(script("plain.script", TITLE_FIRST_VIEW_EXIT), folder / "plain"));

    // An erased board from the factory; OpenOCD programs it, verifies it and resets it, with its
    // own default ports busy.
    const DefaultPortsBusy busy;
    const std::string said = program(TITLE_FIRST_VIEW_EXIT);
    const std::smatch programmed = [&] {
        std::smatch m;
        std::regex_search(said, m, std::regex("programmed ([0-9]+) bytes into flash at 0x08000000, verified"));
        return m;
    }();
    ASSERT_FALSE(programmed.empty()) << said;
    const auto payload = fs::file_size(FIRMWARE_DIR + "/mandelbrot-payload.bin");
    EXPECT_GT(std::stoul(programmed[1]), payload) << "the loader and the payload";
    EXPECT_TRUE(said.find("error executing cortex_m crc algorithm") == std::string::npos) << said;
    EXPECT_TRUE(said.find("Error") == std::string::npos) << said;
    EXPECT_TRUE(probed_said.find("system reset requested") != std::string::npos) << probed_said;

    // Powered on again with nothing but its flash: the board remembers, and EXIT comes back to the
    // title through the boot loader.
    const Child again = spawn(board_args(script("again.script", TITLE_FIRST_VIEW_EXIT), folder / "again"));
    const std::string again_said = read_all(again.out);
    EXPECT_EQ(exit_status(again.pid), 0) << again_said;
    EXPECT_TRUE(again_said.find("system reset requested") != std::string::npos) << again_said;

    const std::string plain_said = read_all(plain.out);
    ASSERT_EQ(exit_status(plain.pid), 0) << plain_said;
    for (const char* run : {"probed", "again"}) {
        for (const char* picture : PICTURES) {
            const std::string shown = file_bytes(folder / run / picture);
            EXPECT_FALSE(shown.empty()) << run << " " << picture;
            EXPECT_TRUE(shown == file_bytes(folder / "plain" / picture))
                << run << " " << picture << " differs from the board that boots from RAM";
        }
    }
    EXPECT_TRUE(file_bytes(folder / "plain" / "again.png") == file_bytes(folder / "plain" / "title.png"));
}

// A run stopped while it writes the board's flash must leave the file it had, not part of the
// new one: each write goes to a file beside it that then takes its name.
TEST_F(FlashOpenocd, TheBoardsFlashFileIsReplacedWholeNeverRewrittenInPlace)
{
    program("");
    struct stat before {};
    ASSERT_EQ(::stat(board.c_str(), &before), 0);
    program("");
    struct stat after {};
    ASSERT_EQ(::stat(board.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the flash file was written where it lies";
    EXPECT_EQ(after.st_size, before.st_size);
}

TEST_F(FlashOpenocd, ADamagedPayloadEndsInTheBootLoadersNamedFaultLoopAndTheRunFails)
{
    if (std::string(GDB).empty()) {
        GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    program("");
    // One byte of the image, inside the payload at 0x08002010.
    {
        std::fstream f(board, std::ios::in | std::ios::out | std::ios::binary);
        constexpr std::streamoff IN_THE_IMAGE = 0x2010 + 0x100;
        f.seekg(IN_THE_IMAGE);
        const char b = static_cast<char>(f.get() ^ 0x40);
        f.seekp(IN_THE_IMAGE);
        f.put(b);
    }
    const Child run = spawn(board_args(script("title.script", "wait 400\nshot title.png\n"), folder / "damaged"));
    const std::string said = read_all(run.out);
    EXPECT_EQ(exit_status(run.pid), 1) << said;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        said, m,
        std::regex(
            "stall: looping at (0x0800[0-9a-f]{4}) with interrupts masked, which nothing but a reset can end\n")))
        << said;
    // The debugger names the loop from the flash image's symbols.
    const Child gdb = spawn({GDB, "-nx", "-batch", "-ex", "info symbol " + m[1].str(), flash_image()});
    const std::string named = read_all(gdb.out);
    exit_status(gdb.pid);
    EXPECT_TRUE(std::regex_search(named, std::regex("^boot_image_invalid( \\+ [0-9]+)? in section \\.text"))) << named;
}

// A board whose boot address was moved to RAM: make flash programs it and says that it will not
// start from flash; the README's command puts the address back.
TEST_F(FlashOpenocd, BootAdd0PutBackToTheFlashBootsTheBoardThroughTheLoaderAgain)
{
    {
        DebuggedRun run(probed_args(""), LISTENING);
        ASSERT_NE(run.port(), 0) << run.said();
        const auto [moved, moved_status] =
            openocd(run.port(), {"init", "reset halt", "stm32h7x option_write 0 0x44 0x2400 0xFFFF", "shutdown"});
        ASSERT_EQ(moved_status, 0) << moved;
        const auto [said, status] = flash_and_start(run.port());
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE(said.find("programmed") != std::string::npos) << said;
        EXPECT_TRUE(
            said.find("Warning: the option bytes boot from 0x24000000 (BOOT_ADD0 0x2400), not from the flash") !=
            std::string::npos)
            << said;
        ::kill(run.pid(), SIGTERM);
        run.finish();
    }
    {
        DebuggedRun run(probed_args(""), LISTENING);
        ASSERT_NE(run.port(), 0) << run.said();
        const auto [said, status] = openocd(run.port(), {"init", "reset halt", "stm32h7x option_read 0 0x40",
                                                         "stm32h7x option_write 0 0x44 0x0800 0xFFFF",
                                                         "stm32h7x option_read 0 0x40", "shutdown"});
        EXPECT_EQ(status, 0) << said;
        const std::regex read_back("Option Register: <0x52002040> = (0x[0-9a-f]+)");
        std::vector<std::string> shown;
        for (std::sregex_iterator m(said.begin(), said.end(), read_back), end; m != end; ++m) {
            shown.push_back((*m)[1]);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"0x1ff02400", "0x1ff00800"})) << said;
        ::kill(run.pid(), SIGTERM);
        run.finish();
    }
    const Child plain = spawn(run_args(script("plain.script", "wait 400\nshot title.png\n"), folder / "plain"));
    const Child again = spawn(board_args(script("title.script", "wait 400\nshot title.png\n"), folder / "again"));
    const std::string said = read_all(again.out);
    EXPECT_EQ(exit_status(again.pid), 0) << said;
    read_all(plain.out);
    ASSERT_EQ(exit_status(plain.pid), 0);
    const std::string title = file_bytes(folder / "again" / "title.png");
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(title == file_bytes(folder / "plain" / "title.png"));
}

// What `make flash` and `make load` run, on a board that answers another device id.
TEST_F(FlashOpenocd, AChipOfAnotherLineIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char* step;
        const char* device_id;
        const char* said;
    } cases[] = {
        {"flash_and_start", "0x450",
         "Error: the chip answers device id 0x450 (STM32H74x/75x), not 0x480 (STM32H7A3/7B3/7B0)"},
        {"flash_and_start", "0x483", "Error: the chip answers device id 0x483 (STM32H72x/73x), not 0x480"},
        {"load_and_start", "0x450", "Error: the chip answers device id 0x450 (STM32H74x/75x), not 0x480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.device_id);
        fs::remove(board);
        DebuggedRun run(probed_args("", {"--device-id", c.device_id}), LISTENING);
        ASSERT_NE(run.port(), 0) << run.said();
        const std::string image = std::string(c.step) == "flash_and_start" ? flash_image() : MANDEL_IMAGE_PATH;
        const auto [said, status] = openocd(run.port(), {std::string(c.step) + " " + image}, false);
        EXPECT_NE(status, 0) << said;
        EXPECT_TRUE(said.find(c.said) != std::string::npos) << said;
        EXPECT_TRUE(said.find("nothing was written") != std::string::npos) << said;
        EXPECT_TRUE(said.find("programmed") == std::string::npos && said.find("loaded") == std::string::npos) << said;
        ::kill(run.pid(), SIGTERM);
        run.finish();
        EXPECT_TRUE(boot_sectors_erased());
    }
}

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
        fs::remove(board);
        DebuggedRun run(probed_args(""), LISTENING);
        ASSERT_NE(run.port(), 0) << run.said();
        const auto [protecting, protected_status] = openocd(run.port(), {"init", "reset halt", c.protect, "shutdown"});
        ASSERT_EQ(protected_status, 0) << protecting;

        const auto [said, status] = flash_and_start(run.port());
        EXPECT_NE(status, 0) << said;
        EXPECT_TRUE(said.find(c.said) != std::string::npos) << said;
        EXPECT_TRUE(said.find("nothing was written") != std::string::npos) << said;
        EXPECT_TRUE(said.find("programmed") == std::string::npos) << said;
        ::kill(run.pid(), SIGTERM);
        run.finish();
        EXPECT_TRUE(boot_sectors_erased());
    }
}


// The write-protection error names the command that lifts it, in OpenOCD's own blocks (a group of
// four sectors each): run as given, it lifts the boot sectors' protection and no other, and the
// board is then programmed.
TEST_F(FlashOpenocd, TheCommandTheWriteProtectionErrorGivesLiftsItAndNoOtherAndTheBoardIsProgrammed)
{
    DebuggedRun run(probed_args(""), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    // Groups 0 (the boot sectors) and 4 protected.
    const auto [protecting, protected_status] =
        openocd(run.port(), {"init", "reset halt", "stm32h7x option_write 0 0x3c 0xFFFFFFEE 0xFFFFFFFF", "shutdown"});
    ASSERT_EQ(protected_status, 0) << protecting;

    const auto [refused, refused_status] = flash_and_start(run.port());
    EXPECT_NE(refused_status, 0) << refused;
    std::smatch given;
    ASSERT_TRUE(std::regex_search(refused, given, std::regex("\\((flash protect [0-9 ]+ off)"))) << refused;
    const auto [lifting, lifted_status] =
        openocd(run.port(), {"init", "reset halt", given[1].str(), "stm32h7x option_read 0 0x38", "shutdown"});
    EXPECT_EQ(lifted_status, 0) << lifting;
    EXPECT_TRUE(lifting.find("<0x52002038> = 0xffffffef") != std::string::npos) << lifting;

    const auto [said, status] = flash_and_start(run.port());
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(said.find("programmed") != std::string::npos) << said;
    ::kill(run.pid(), SIGTERM);
    run.finish();
}

}  // namespace
