// The debug path a person with the board takes, against `mandelsim run --gdb`: the real GDB in
// batch mode loads the image with the project's own script, stops, reads, watches and steps,
// and the run's pictures are those of a run without it. A bare client shows what a broken or
// hostile debugger gets.
#include <gtest/gtest.h>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "emu/debug/gdb_packets.hpp"
#include "tests/emu/debug/child_process.hpp"
#include "tests/support/sanitizer.hpp"
#include "emu/image/image.hpp"
#include "sim/cli/run_command.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* MANDELSIM = MANDELSIM_PATH;
constexpr const char* GDB = GDB_PATH;
constexpr const char* LOAD_SCRIPT = LOAD_SCRIPT_PATH;
constexpr const char* OPENOCD = OPENOCD_PATH;
constexpr const char* BOARD_CONFIG = BOARD_CONFIG_PATH;
constexpr const char* IMAGE = MANDEL_IMAGE_PATH;
constexpr const char* LISTENING = "gdb server listening on 127.0.0.1:";

using test_build::UNDER_ADDRESS_SANITIZER;

using namespace debug_test;

// A bare remote-protocol client on a socket.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const timeval limit{CHILD_LIFETIME_S, 0};  // a reply that never comes fails the test
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { close(); }
    [[nodiscard]] bool connected() const { return connected_; }
    void send_raw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // As GDB sends a packet: the payload as it stands (an X packet's data comes escaped already).
    void send(std::string_view payload)
    {
        uint8_t sum = 0;
        for (const char c : payload) {
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        }
        char checksum[4];
        std::snprintf(checksum, sizeof checksum, "%02x", sum);
        send_raw("$" + std::string(payload) + "#" + checksum);
    }
    // The next acknowledgement or packet ("+", "-", or the payload); "(closed)" at the end.
    std::string next()
    {
        for (;;) {
            if (auto input = reader_.next()) {
                switch (input->kind) {
                case emu::gdb::Input::Kind::ack:
                    return "+";
                case emu::gdb::Input::Kind::nack:
                    return "-";
                case emu::gdb::Input::Kind::packet:
                    return input->payload;
                default:
                    return "(unexpected)";
                }
            }
            std::array<char, 4096> buffer{};
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                return "(closed)";
            }
            reader_.feed({buffer.data(), static_cast<std::size_t>(n)});
        }
    }
    // A request and its reply, with the acknowledgement checked on the way.
    std::string ask(std::string_view payload)
    {
        send(payload);
        const std::string ack = next();
        EXPECT_EQ(ack, "+") << payload;
        const std::string reply = next();
        send_raw("+");
        return reply;
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    emu::gdb::PacketReader reader_;
};

// A monitor command's console output (the 'O' packet before the final OK).
std::string monitor(Client& client, const std::string& command)
{
    const std::string output = client.ask("qRcmd," + emu::gdb::text_to_hex(command));
    const std::string result = client.next();
    client.send_raw("+");
    EXPECT_EQ(result, "OK") << command;
    return output.empty() || output[0] != 'O' ? "(no output)" : emu::gdb::hex_to_text(output.substr(1)).value_or("");
}

class GdbClient : public debug_test::RunFolder {
protected:
    void SetUp() override
    {
        if (std::string(GDB).empty()) {
            GTEST_SKIP() << "gdb-multiarch is not installed";
        }
        if (!fs::exists(IMAGE)) {
            FAIL() << "no image at " << IMAGE << " (the firmware preset builds it)";
        }
        make_folder("mandelsim-gdb-");
    }

    std::vector<std::string> debugged_args(const fs::path& script_file, const fs::path& out)
    {
        std::vector<std::string> args = run_args(script_file, out);
        args.insert(args.end(), {"--gdb", "0"});  // any free port: tests run side by side
        return args;
    }
};

std::string vector_word(const emu::Image& image, unsigned word)
{
    uint32_t value = 0;
    std::memcpy(&value, image.segments.at(0).bytes.data() + 4 * word, 4);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

TEST_F(GdbClient, LoadsBreaksReadsWatchesStepsAndRunsToTheEndWithTheSamePictures)
{
    if (UNDER_ADDRESS_SANITIZER) {
        // Two emulated runs, eight times slower there; the server's code runs under the
        // sanitizer in the bare-client tests.
        GTEST_SKIP() << "the emulated runs are too slow under AddressSanitizer";
    }
    const fs::path s = script("first.script", PART_OF_THE_FIRST_PICTURE);
    // The run without the debugger, side by side with the debugged one.
    const Child plain = spawn(run_args(s, folder / "plain"));
    std::vector<std::string> args = debugged_args(s, folder / "debugged");
    args.emplace_back("--blank");
    DebuggedRun run(args, LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    const Child gdb = spawn({GDB,
                             "-nx",
                             "-batch",
                             "-ex",
                             "set pagination off",
                             "-ex",
                             "set confirm off",
                             "-ex",
                             "target remote 127.0.0.1:" + std::to_string(run.port()),
                             "-ex",
                             "break app::render_mandelbrot",
                             "-x",
                             LOAD_SCRIPT,
                             "-ex",
                             "info registers",
                             "-ex",
                             "x/2xw 0x24000000",
                             "-ex",
                             "print board::tick_ms",
                             "-ex",
                             "watch board::tick_ms",
                             "-ex",
                             "continue",
                             "-ex",
                             "delete",
                             "-ex",
                             "print/x $pc",
                             "-ex",
                             "stepi",
                             "-ex",
                             "print/x $pc",
                             "-ex",
                             "monitor time",
                             "-ex",
                             "continue",
                             IMAGE});
    const std::string said = read_all(gdb.out);
    EXPECT_EQ(exit_status(gdb.pid), 0) << said;
    EXPECT_EQ(run.finish(), 0) << run.said();
    const std::string plain_said = read_all(plain.out);
    ASSERT_EQ(exit_status(plain.pid), 0) << plain_said;

    auto shows = [&said](const std::string& pattern) {
        return std::regex_search(said, std::regex(pattern, std::regex::multiline));
    };
    EXPECT_TRUE(shows("Loading section \\.text")) << said;
    EXPECT_TRUE(shows("Breakpoint 1, app::render_mandelbrot \\(frame=0x240[bd]")) << said;
    for (const char* name : {"r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri", "faultmask",
                             "control", "d0", "d15", "fpscr"}) {
        EXPECT_TRUE(shows(std::string("^") + name + " +")) << name << "\n" << said;
    }
    EXPECT_TRUE(shows("^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <app::render_mandelbrot")) << said;
    const emu::Image image = emu::read_image(IMAGE);
    EXPECT_TRUE(shows("0x24000000 <[^>]*>:\\s+" + vector_word(image, 0) + "\\s+" + vector_word(image, 1))) << said;
    std::smatch tick;
    ASSERT_TRUE(std::regex_search(said, tick, std::regex("\\$1 = ([0-9]+)"))) << said;
    const unsigned ms = static_cast<unsigned>(std::stoul(tick[1]));
    EXPECT_GT(ms, 400U);  // the title waited for a key
    EXPECT_TRUE(shows("Hardware watchpoint 2: board::tick_ms")) << said;
    EXPECT_TRUE(shows("Old value = " + std::to_string(ms) + "\nNew value = " + std::to_string(ms + 1))) << said;
    std::smatch pcs;
    ASSERT_TRUE(std::regex_search(said, pcs, std::regex("\\$2 = (0x[0-9a-f]+)[^$]*\\$3 = (0x[0-9a-f]+)"))) << said;
    EXPECT_NE(pcs[1], pcs[2]);
    EXPECT_TRUE(shows("virtual time [0-9]+\\.[0-9]{3} ms")) << said;
    EXPECT_TRUE(shows("exited normally")) << said;

    for (const char* file : {"part.png", "part.raw"}) {
        const std::string debugged = file_bytes(folder / "debugged" / file);
        EXPECT_FALSE(debugged.empty()) << file;
        EXPECT_TRUE(debugged == file_bytes(folder / "plain" / file)) << file << " differs from the run without GDB";
    }
}

TEST_F(GdbClient, BrokenAndHostileInputGetsErrorsAndTheRunGoesOnToItsEnd)
{
    DebuggedRun run(debugged_args(script("short.script", "wait 20\n"), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    Client client(run.port());
    ASSERT_TRUE(client.connected());
    client.send_raw("$g#00");  // a wrong checksum: send it again
    EXPECT_EQ(client.next(), "-");
    client.send_raw("noise\x03");  // line noise, and an interrupt while halted
    client.send_raw(emu::gdb::frame(std::string(emu::gdb::MAX_PACKET + 10, 'M')));
    EXPECT_EQ(client.next(), "+");
    EXPECT_EQ(client.next(), "E01");
    client.send_raw("+");
    for (const char* request : {"m0,ffffffff", "M60000000,4:00000000", "Z2,40000000,4"}) {
        EXPECT_EQ(client.ask(request), "E02") << request;
    }
    for (const char* request : {"mzz", "X24000000,4:", "p999", "G00"}) {
        EXPECT_EQ(client.ask(request), "E01") << request;
    }
    EXPECT_EQ(client.ask("?"), "S05");
    // Halted at reset: the PC at the reset handler from word 1 of the vector table, no time gone.
    const std::string reset_word = client.ask("m24000004,4");
    const auto reset_handler = emu::gdb::hex_to_value(reset_word, 4);
    ASSERT_TRUE(reset_handler) << reset_word;
    EXPECT_EQ(client.ask("pf"), emu::gdb::value_to_hex(*reset_handler & ~1ULL, 4));
    EXPECT_EQ(monitor(client, "time"), "virtual time 0.000 ms (0 ps)\n");
    // What GDB's load and a look around send, well formed.
    EXPECT_NE(client.ask("qSupported:swbreak+;hwbreak+").find("PacketSize="), std::string::npos);
    EXPECT_EQ(client.ask("qXfer:features:read:target.xml:0,20").substr(0, 6), "m<?xml");
    EXPECT_EQ(client.ask("X2001ff00,0:"), "OK");
    EXPECT_EQ(client.ask("X2001ff00,4:ab}]d"), "OK");
    EXPECT_EQ(client.ask("m2001ff00,4"), "61627d64");
    EXPECT_EQ(client.ask("g").size(), 448U);
    EXPECT_EQ(client.ask("s"), "T05");
    // Points still set when the run ends go with the core.
    EXPECT_EQ(client.ask("Z0,24000000,2"), "OK");
    EXPECT_EQ(client.ask("Z2,2001fff0,4"), "OK");  // above the stack: never written
    client.send("c");
    EXPECT_EQ(client.next(), "+");
    EXPECT_EQ(client.next(), "W00");
    EXPECT_EQ(run.finish(), 0) << run.said();
}

TEST_F(GdbClient, AnInterruptHaltsTheRunningCoreAndADebuggerThatGoesAwayEndsTheRun)
{
    DebuggedRun run(debugged_args(script("long.script", "wait 5000\n"), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    Client client(run.port());
    ASSERT_TRUE(client.connected());
    client.send("c");
    EXPECT_EQ(client.next(), "+");
    client.send_raw("\x03");
    EXPECT_EQ(client.next(), "T02");
    client.send_raw("+");
    // Virtual time stands still while the core is halted, and one step is one instruction on.
    const std::string halted = monitor(client, "time");
    EXPECT_EQ(halted.rfind("virtual time ", 0), 0U) << halted;
    EXPECT_EQ(monitor(client, "time"), halted);
    EXPECT_EQ(client.ask("s"), "T05");
    EXPECT_NE(monitor(client, "time"), halted);
    client.close();
    EXPECT_EQ(run.finish(), 1) << run.said();  // the script did not run to its end
    EXPECT_NE(run.said().find("the debugger went away at "), std::string::npos) << run.said();
}

// GDB's halt, step and continue are the debug block's: DHCSR says what GDB did, and a write to it
// through GDB's memory access does what it would on the chip.
TEST_F(GdbClient, GdbsRunControlIsDhcsrsBothWays)
{
    constexpr uint32_t C_DEBUGEN = 1U << 0, C_HALT = 1U << 1, C_STEP = 1U << 2, S_HALT = 1U << 17;
    constexpr uint32_t RUN_CONTROL = C_DEBUGEN | C_HALT | C_STEP | S_HALT;
    DebuggedRun run(debugged_args(script("long.script", "wait 5000\n"), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    Client client(run.port());
    ASSERT_TRUE(client.connected());
    auto dhcsr = [&client] {
        const auto value = emu::gdb::hex_to_value(client.ask("me000edf0,4"), 4);
        return value ? static_cast<uint32_t>(*value) & RUN_CONTROL : 0xFFFFFFFFU;
    };
    EXPECT_EQ(dhcsr(), C_DEBUGEN | C_HALT | S_HALT);
    EXPECT_EQ(client.ask("s"), "T05");
    EXPECT_EQ(dhcsr(), C_DEBUGEN | C_HALT | C_STEP | S_HALT);
    // The key and C_DEBUGEN without C_HALT: the core runs until GDB interrupts it.
    EXPECT_EQ(client.ask("Me000edf0,4:0100"
                         "5fa0"),
              "OK");
    client.send_raw("\x03");
    EXPECT_EQ(client.next(), "T02");
    client.send_raw("+");
    EXPECT_EQ(dhcsr(), C_DEBUGEN | C_HALT | S_HALT);
    EXPECT_EQ(client.ask("me000ed30,4"), "01000000");  // DFSR.HALTED
    client.close();
    EXPECT_EQ(run.finish(), 1) << run.said();
}

// Code the core has already run is translated: a breakpoint set afterwards must still stop it.
TEST_F(GdbClient, ABreakpointSetOnCodeThatHasRunStopsTheCoreThere)
{
    DebuggedRun run(debugged_args(script("long.script", "wait 5000\n"), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    Client client(run.port());
    ASSERT_TRUE(client.connected());
    client.send("c");
    EXPECT_EQ(client.next(), "+");
    client.send_raw("\x03");
    EXPECT_EQ(client.next(), "T02");
    client.send_raw("+");
    const std::string pc = client.ask("pf");
    const auto address = emu::gdb::hex_to_value(pc, 4);
    ASSERT_TRUE(address) << pc;
    char point[32];
    std::snprintf(point, sizeof point, "Z0,%llx,2", static_cast<unsigned long long>(*address));
    EXPECT_EQ(client.ask(point), "OK");
    client.send("c");
    EXPECT_EQ(client.next(), "+");
    EXPECT_EQ(client.next(), "T05");
    client.send_raw("+");
    EXPECT_EQ(client.ask("pf"), pc);
    client.close();
    EXPECT_EQ(run.finish(), 1) << run.said();
}

// Another machine cannot reach the server: the port stays free on every address but 127.0.0.1.
TEST_F(GdbClient, TheServerListensOnTheLoopbackAddressOnly)
{
    DebuggedRun run(debugged_args(script("short.script", "wait 20\n"), folder / "out"), LISTENING);
    ASSERT_NE(run.port(), 0) << run.said();
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(run.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // 127.0.0.2
    EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(other);
    Client client(run.port());
    ASSERT_TRUE(client.connected());
    client.send("c");
    EXPECT_EQ(client.next(), "+");
    EXPECT_EQ(client.next(), "W00");
    EXPECT_EQ(run.finish(), 0) << run.said();
}

TEST_F(GdbClient, ADebuggerForTheNativeBuildOrOnAPortInUseIsRefusedBeforePowerOn)
{
    sim::RunOptions options;
    options.headless = true;
    options.image = IMAGE;
    options.out = (folder / "out").string();
    options.script = script("short.script", "wait 20\n").string();
    options.gdb_port = 0;
    options.native = true;
    std::ostringstream out, err;
    EXPECT_EQ(sim::run_command(options, out, err), 2);
    EXPECT_NE(err.str().find("--gdb debugs the emulated image"), std::string::npos) << err.str();

    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    options.native = false;
    options.gdb_port = ntohs(address.sin_port);
    err.str("");
    EXPECT_EQ(sim::run_command(options, out, err), 2);
    EXPECT_NE(err.str().find("cannot listen on 127.0.0.1:" + std::to_string(options.gdb_port)), std::string::npos)
        << err.str();
    ::close(busy);
    EXPECT_EQ(out.str().find("debugger"), std::string::npos);  // nothing ran
}

// Ctrl-C while the server waits for a debugger ends the run as Ctrl-C ends any headless run.
TEST_F(GdbClient, CtrlCWhileTheServerWaitsForADebuggerEndsTheRunWith130)
{
    sim::RunOptions options;
    options.headless = true;
    options.image = IMAGE;
    options.out = (folder / "out").string();
    options.script = script("short.script", "wait 20\n").string();
    options.gdb_port = 0;
    options.on_power_on = [](vboard::Board&) { std::raise(SIGINT); };
    std::ostringstream out, err;
    EXPECT_EQ(sim::run_command(options, out, err), 130) << out.str() << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("interrupted (Ctrl-C)"), std::string::npos) << out.str();
}

// Without a board OpenOCD can only read its configuration: the probe, the target, and the
// procedure that loads the image. It stops before it looks for the probe.
TEST(BoardLoad, OpenOcdAcceptsTheBoardsConfigurationAndTheLoadSteps)
{
    if (std::string(OPENOCD).empty()) {
        GTEST_SKIP() << "openocd is not installed";
    }
    const Child check =
        spawn({OPENOCD, "-f", BOARD_CONFIG, "-c", "if {[info procs load_and_start] eq {}} { shutdown error }", "-c",
               "echo \"transport [transport select], target [target names]\"", "-c", "shutdown"});
    const std::string said = read_all(check.out);
    EXPECT_EQ(exit_status(check.pid), 0) << said;
    EXPECT_NE(said.find("transport hla_swd, target stm32h7x.cpu0"), std::string::npos) << said;
    // A configuration it cannot read fails the same check.
    const Child broken = spawn({OPENOCD, "-f", BOARD_CONFIG, "-f", "target/no-such-chip.cfg", "-c", "shutdown"});
    read_all(broken.out);
    EXPECT_NE(exit_status(broken.pid), 0);
}

}  // namespace
