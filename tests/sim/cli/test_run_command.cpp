/*
 * Tests the run subcommand, mostly through the command line in-process and twice through
 * sim::run_command when a hook on the board's clock is needed. Scripts press buttons and write
 * pictures into a temporary folder; the tests then compare the files, the exit status and the
 * messages. Status 0 is a run that ended well, 1 one that did not, 2 a refused command line and
 * 130 an interrupted run. Refused runs are also checked for what they must leave alone: no output
 * folder and no change to the files they read.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mandelbrot_version.hpp"
#include "sim/cli/run_command.hpp"
#include "tests/emu/elf_bytes.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

namespace fs = std::filesystem;

// Rebuilds pixels from little-endian byte pairs. Testing i + 1 against the size handles an empty
// file without wrapping and drops an odd last byte.
std::vector<uint16_t> pixels_of(const fs::path& raw)
{
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint16_t> pixels;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        pixels.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8U)));
    }
    return pixels;
}

// Each test gets a folder named after the process and the test, emptied before use and removed
// afterwards.
class RunCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("mandelsim-run-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Always writes the same file name, so a second call in one test replaces the first script.
    // The temporary stream closes at the end of its statement, which puts the text on disk before
    // the path is returned.
    fs::path script(const std::string& text)
    {
        const fs::path path = folder / "script.txt";
        std::ofstream(path) << text;
        return path;
    }
    fs::path folder;
};

TEST_F(RunCommand, DumpsEqualAnIndependentComputationOfTheViewsThePressesLeadTo)
{
    // Each press is followed by "idle" before the dump, so the dump is taken once the drawing has
    // finished. The three dumps cover the first view, the view after zooming and panning, and the
    // same view in new colours.
    const fs::path s = script(
        "wait 400\n"
        "tap RECOLOUR        # the key that starts the explorer\n"
        "idle\n"
        "dump first.raw\n"
        "tap ZOOM_IN\n"
        "idle\n"
        "tap UP 80\n"
        "idle\n"
        "dump zoomed-up.raw\n"
        "tap RECOLOUR\n"
        "idle\n"
        "dump recoloured.raw\n");
    // The first three words colour the first picture and the next three the recoloured one.
    // Zooming and panning in between must use up none of them, or the last comparison fails.
    const auto r = mandelsim({"run", "--native", "--headless", "--rng", "199,0x10000,7,400,401,402", "--script",
                              s.string(), "--out", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("wrote " + (folder / "recoloured.raw").string()), std::string::npos) << r.out;

    // One press of ZOOM_IN adds 0.2 to the starting zoom of 0.33.
    const double zoom = 0.33 + 0.2;
    // The pan step shrinks as the zoom grows: at 0.53 it is exp(-0.53) / 6, about 0.098. The zoom
    // comes first in the script, so the new zoom sets the step, and UP subtracts it from the
    // vertical centre.
    const double step = (1.0 / std::exp(zoom)) / 6.0;
    const auto first = reference::colours_of_words(199, 0x10000, 7);
    EXPECT_EQ(pixels_of(folder / "first.raw"), reference::picture(reference::bounds_of(-0.5, 0.0, 0.33), first));
    EXPECT_EQ(pixels_of(folder / "zoomed-up.raw"),
              reference::picture(reference::bounds_of(-0.5, 0.0 - step, zoom), first));
    EXPECT_EQ(pixels_of(folder / "recoloured.raw"), reference::picture(reference::bounds_of(-0.5, 0.0 - step, zoom),
                                                                       reference::colours_of_words(400, 401, 402)));
}

TEST_F(RunCommand, ABadScriptIsRefusedBeforeTheBoardIsPoweredOn)
{
    // The first two lines are valid and only the third is wrong, so a missing fine.png shows that
    // the whole script is read before any of it runs.
    const fs::path s = script("wait 10\nshot fine.png\npress LEFT SIDEWAYS\n");
    const auto r = mandelsim({"run", "--native", "--headless", "--script", s.string(), "--out", folder.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // nothing ran
    EXPECT_NE(r.err.find("line 3: unknown button 'SIDEWAYS'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder / "fine.png"));
    // An output folder the run would have made is not left behind either.
    const auto again = mandelsim(
        {"run", "--native", "--headless", "--script", s.string(), "--out", (folder / "new" / "deeper").string()});
    EXPECT_EQ(again.status, 2);
    // Checks the upper of the two new folders: the parent made on the way to "deeper" must be gone
    // too.
    EXPECT_FALSE(fs::exists(folder / "new"));
}

TEST_F(RunCommand, CtrlCEndsAHeadlessRunWithTheListOfWhatItWrote)
{
    // Calls run_command directly because the test needs the on_power_on hook to act at a chosen
    // board time.
    sim::RunOptions options;
    options.native = true;
    options.headless = true;
    options.script = script("wait 300\nshot before.png\nwait 5000\nshot after.png\n").string();
    options.out = folder.string();
    options.on_power_on = [](vboard::Board& board) {
        // The time is the board's and not the wall clock's: 400 ms falls after the first shot at
        // 300 ms and well inside the 5000 ms wait that follows.
        board.clock().schedule_at(400 * vboard::PS_PER_MS, [] { std::raise(SIGINT); });
    };
    std::ostringstream out, err;
    // 130 is the shell's convention for a process ended by SIGINT, 128 + 2.
    EXPECT_EQ(sim::run_command(options, out, err), 130) << out.str() << err.str();
    // Matches only the leading digit of the time, leaving open how long after 400 ms the run
    // notices the signal.
    EXPECT_NE(out.str().find("interrupted (Ctrl-C) at 4"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("wrote " + (folder / "before.png").string()), std::string::npos) << out.str();
    EXPECT_FALSE(fs::exists(folder / "after.png"));
}

TEST_F(RunCommand, EachFileIsToldWhenItIsWrittenNotAtTheEnd)
{
    sim::RunOptions options;
    options.native = true;
    options.headless = true;
    options.script = script("wait 300\nshot before.png\nwait 200\ndump after.raw\n").string();
    options.out = folder.string();
    std::ostringstream out, err;
    // Filled by the hook through a reference, so it has to outlive the run, as do the streams.
    std::string said_between;
    options.on_power_on = [&](vboard::Board& board) {
        // Samples the output at 400 ms, between the shot at 300 ms and the dump at 500 ms. Were
        // the reports held back until the end, the sample would lack the first one.
        board.clock().schedule_at(400 * vboard::PS_PER_MS, [&] { said_between = out.str(); });
    };
    ASSERT_EQ(sim::run_command(options, out, err), 0) << out.str() << err.str();
    EXPECT_NE(said_between.find("wrote " + (folder / "before.png").string() + "\n"), std::string::npos) << said_between;
    EXPECT_EQ(said_between.find("after.raw"), std::string::npos) << said_between;
    EXPECT_NE(out.str().find("wrote " + (folder / "after.raw").string() + "\n"), std::string::npos) << out.str();
}

TEST_F(RunCommand, ShotsCanBeLargerAndAJpgNameIsToldItIsAPng)
{
    // The quotes let the script give a file name with a space in it.
    const fs::path s = script("wait 300\nshot \"the title.jpg\"\ndump title.raw\n");
    const auto r = mandelsim(
        {"run", "--native", "--headless", "--png-scale", "2", "--script", s.string(), "--out", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string shot = (folder / "the title.jpg").string();
    EXPECT_NE(r.out.find("wrote " + shot + "\n" + shot + " is a PNG file, whatever its name says\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(fs::file_size(folder / "title.raw"), 320U * 240U * 2U) << "a dump stays the panel's bytes";
    std::ifstream png(shot, std::ios::binary);
    // The first 24 bytes of a PNG hold the 8-byte signature, the length and type of the first
    // chunk, and then the width and height.
    std::vector<unsigned char> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    // PNG stores its integers with the highest byte first, unlike the raw dumps.
    const auto be32 = [&](std::size_t at) {
        return (head[at] << 24U) | (head[at + 1] << 16U) | (head[at + 2] << 8U) | head[at + 3];
    };
    EXPECT_EQ(be32(16), 640U);  // IHDR's width and height
    EXPECT_EQ(be32(20), 480U);
}

TEST_F(RunCommand, ProblemsWithTheCommandLineAreOneLine)
{
    // An ordinary text file, used below both as an output folder and as a flash file, and refused
    // as either.
    const fs::path afile = script("not a folder");
    // Several values sit just past a limit: 4294967296 is one more than a 32-bit word holds and
    // 65536 one more than the highest port. The ports " 80" and "+80" would pass a lenient parser
    // such as strtoul, so they show that only plain digits are accepted.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"run", "--headless", "--image", "/nonexistent/image.elf"}, "cannot open"},
        {{"run", "--native", "--rng", "1,two"}, "--rng: 'two' is not a 32-bit word"},
        {{"run", "--native", "--seed", "1,2"}, "--seed: expected 1"},
        {{"run", "--native", "--script", "/nonexistent/script"},
         "cannot read script '/nonexistent/script': No such file or directory"},
        {{"run", "--native", "--out", "/proc/no-such-place"}, "cannot create output folder '/proc/no-such-place': "},
        {{"run", "--native", "--out", afile.string()}, "': it is a file, not a folder"},
        {{"run", "--native", "--rng", "1,4294967296"}, "'4294967296' is too large for a 32-bit word"},
        {{"run", "--native", "--image", "other.elf"}, "excludes"},
        {{"run", "--native", "--run-idle"}, "excludes"},
        {{"run", "--native", "--script", ""}, "--script: an empty name"},
        {{"run", "--native", "--script", folder.string()}, "is a folder, not a file"},
        {{"run", "--native", "--out", ""}, "--out: an empty name"},
        {{"run", "--native", "--bogus"}, "--bogus"},
        {{"run", "--native", "--scale", "99"}, "--scale"},
        {{"run", "--native", "--seed"}, "--seed"},
        {{"render", "--png"}, "--png"},
        {{"run", "--gdb", "0x10"}, "is not a port: a decimal number"},
        {{"run", "--gdb", " 80"}, "is not a port: a decimal number"},
        {{"run", "--gdb", "+80"}, "is not a port: a decimal number"},
        {{"run", "--gdb", "65536"}, "--gdb"},
        {{"run", "--native", "--flash", "board.flash"}, "--flash is the emulated board's flash"},
        {{"run", "--headless", "--flash", folder.string()}, "it is a folder"},
        {{"run", "--headless", "--flash", "/proc/version"}, "--flash"},
        {{"run", "--headless", "--flash", (folder / "b").string(), "--vcd", (folder / "b").string()},
         "are the same file"},
        {{"run", "--headless", "--flash", afile.string()}, "is not a board's flash"},
        {{"run", "--device-id", "450"}, "is not a device id"},
    };
    for (const auto& c : cases) {
        const auto r = mandelsim(c.args);
        EXPECT_EQ(r.status, 2) << c.says << ": every refused command line";
        EXPECT_NE(r.err.find(c.says), std::string::npos) << "got: " << r.err;
        // A single newline means that neither usage text nor a second error follows the message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A board fresh from the factory: its flash erased, its option bytes booting from it. With nothing
// in the flash the core locks up at once and stays so: the run does not end well.
TEST_F(RunCommand, ANewFlashFileIsTheFactorysBoardOnWhichTheCoreLocksUp)
{
    const fs::path s = script("wait 5\n");
    // The file does not exist yet; the run has to create it.
    const fs::path file = folder / "board.flash";
    const auto r = mandelsim(
        {"run", "--headless", "--flash", file.string(), "--script", s.string(), "--out", (folder / "out").string()});
    // Status 1 and not 2: the command line was accepted and the board ran, but ended badly.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("the boot address 0x08000000 holds erased flash"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the core stays locked up until a reset"), std::string::npos) << r.out;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // 2 MiB of flash followed by 24 bytes of option data: an 8-byte tag and four 32-bit words.
    ASSERT_EQ(bytes.size(), 0x200000U + 24U);
    // The first byte other than 0xFF is the start of the tag, so every byte of flash before it is
    // erased.
    EXPECT_EQ(bytes.find_first_not_of('\xFF'), 0x200000U) << "erased";
    // The option bytes' tag, then OPTSR, BOOT (BOOT_ADD1 0x1FF0, BOOT_ADD0 0x0800) and both WPSN.
    EXPECT_EQ(bytes.substr(0x200000, 8), "H7OPTBY1");
    // The boot word follows the tag and OPTSR, at offset 12. Stored low byte first, these bytes
    // read as 0x1FF00800: BOOT_ADD1 in the upper half, BOOT_ADD0 in the lower. The explicit length
    // is needed because the literal begins with a zero byte, which would otherwise end the string
    // at once.
    EXPECT_EQ(bytes.substr(0x200000 + 12, 4), std::string("\x00\x08\xF0\x1F", 4));
}

TEST_F(RunCommand, VersionIsOneLineAndARefusedCommandLineEndsWithTheHintOfHelp)
{
    const auto version = mandelsim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("mandelsim ") + mandelbrot::VERSION + "\n");
    EXPECT_EQ(version.err, "");
    // Counts the dots in the version string; two of them separate three parts.
    EXPECT_EQ(std::count(mandelbrot::VERSION, mandelbrot::VERSION + std::strlen(mandelbrot::VERSION), '.'), 2)
        << "major.minor.patch: " << mandelbrot::VERSION;

    // Covers a wrong option after a subcommand and before one, an unknown subcommand, and none at
    // all, since each has to end with the same hint.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"run", "--native", "--bogus"}, "--bogus"},
        {{"--bogus"}, "--bogus"},
        {{"paint"}, "paint"},
        {{}, "a subcommand is required"},
    };
    for (const auto& c : refused) {
        const auto r = mandelsim(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.err.rfind("mandelsim: ", 0), 0U) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const std::string hint = ". Run with --help for more information.\n";
        // Guards the subtraction below, which would wrap around if the message were shorter than
        // the hint.
        ASSERT_GE(r.err.size(), hint.size());
        EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(RunCommand, TheDemoWritesItsPicturesAndEndsBackAtTheTitle)
{
    // Without --script the run plays its built-in demo, which is what writes the seven pictures
    // below.
    const auto r = mandelsim({"run", "--native", "--headless", "--out", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"01-title.png", "02-first-view.png", "03-zoom-in.png", "04-zoom-in-again.png",
                             "05-pan-left.png", "06-new-colours.png", "07-title-after-reset.png"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_NE(r.out.find("system reset requested"), std::string::npos) << r.out;
    std::ifstream a(folder / "01-title.png", std::ios::binary),
        b(folder / "07-title-after-reset.png", std::ios::binary);
    // Compares whole files, so the title drawn after the reset must give exactly the same PNG as
    // the one after power-on.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

// However late in the checks a run is refused, the output folders it made are gone again.
TEST_F(RunCommand, ARefusedImageOrAPortInUseLeavesNoOutputFolder)
{
    // Occupies a port for the run to collide with. The address is zeroed, so bind asks for port 0
    // and the system picks a free one; getsockname then tells which. Listening on the loopback
    // address matches the one named in the expected error.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // The socket has to stay open until this run has returned, or the port would be free again.
    const auto in_use =
        mandelsim({"run", "--headless", "--gdb", port, "--blank", "--out", (folder / "a" / "b").string()});
    ::close(held);
    EXPECT_EQ(in_use.status, 2) << in_use.out << in_use.err;
    EXPECT_NE(in_use.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << in_use.err;
    // Looks for "a" and not only "a/b", so both levels of the new output path must have been
    // removed.
    EXPECT_FALSE(fs::exists(folder / "a"));

    // The first segment lies in RAM and the second at 0x08000000, the flash address, so the image
    // as a whole must be refused.
    const std::vector<uint8_t> outside =
        elf_bytes::executable({elf_bytes::segment(0x24000000, 0x200), elf_bytes::segment(0x08000000, 16)});
    // The temporary stream is closed at the end of this statement, so the image is complete on
    // disk before the run opens it.
    std::ofstream(folder / "outside.elf", std::ios::binary)
        .write(reinterpret_cast<const char*>(outside.data()), static_cast<std::streamsize>(outside.size()));
    const auto refused = mandelsim(
        {"run", "--headless", "--image", (folder / "outside.elf").string(), "--out", (folder / "c" / "d").string()});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("does not fit the board's RAM"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder / "c"));
}

}  // namespace

namespace {

// Every output the run writes, however it names the file, leaves the files the run reads as they
// were: the run is refused in one line before anything is written.
TEST_F(RunCommand, AnOutputOnAFileTheRunReadsIsRefusedBeforeAnythingIsWritten)
{
    // A dump named like the script: into the output folder it is a file of its own, into the
    // script's folder it is the script.
    const std::string script_text = "wait 20\ndump script.txt\n";
    const fs::path s = script(script_text);
    // Works on a copy, so that a run which did overwrite its image would damage only this test's
    // file.
    const fs::path image = folder / "copy.elf";
    fs::copy_file(MANDEL_IMAGE_PATH, image);
    // The two links reach the script and the image under other names, so comparing path text is
    // not enough. A hard link cannot be resolved to another path either: the files themselves have
    // to be compared.
    fs::create_symlink(s, folder / "link-to-script");
    fs::create_hard_link(image, folder / "hard-link.elf");
    // Each text names the output first and the input it would destroy second. The last case has no
    // offending option: there the script's own dump, placed in the script's folder, is what
    // collides.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--native", "--vcd", s.string()}, "--vcd " + s.string() + " would overwrite --script " + s.string()},
        {{"--native", "--vcd", (folder / "link-to-script").string()}, "would overwrite --script " + s.string()},
        {{"--image", image.string(), "--profile", image.string()},
         "--profile " + image.string() + " would overwrite --image " + image.string()},
        {{"--image", image.string(), "--vcd", (folder / "hard-link.elf").string()},
         "would overwrite --image " + image.string()},
        {{"--native", "--out", folder.string()},
         "the script's " + (folder / "script.txt").string() + " would overwrite --script " + s.string()},
    };
    // Read before any run, so that each case is compared with the original bytes.
    const std::string image_bytes = [&] {
        std::ifstream in(image, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const auto& c : cases) {
        std::vector<std::string> args{"run", "--headless", "--script", s.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Cases without --out get a separate folder, where the script's dump is a harmless file of
        // its own. Only the option under test can then cause the refusal.
        if (std::find(args.begin(), args.end(), "--out") == args.end()) {
            args.insert(args.end(), {"--out", (folder / "out").string()});
        }
        const auto r = mandelsim(args);
        EXPECT_EQ(r.status, 2) << c.said << '\n' << r.out << r.err;
        EXPECT_EQ(r.out, "") << c.said << ": nothing runs";
        EXPECT_NE(r.err.find(c.said + ", which the run reads"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        std::ifstream read_back(s);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read_back), {}), script_text) << c.said;
        std::ifstream image_back(image, std::ios::binary);
        // A plain true or false keeps a mismatch from printing the whole binary image.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(image_back), {}) == image_bytes) << c.said;
        // The output folder would have been made by the run, so its absence shows the refusal left
        // nothing behind.
        EXPECT_FALSE(fs::exists(folder / "out")) << c.said;
    }
}

}  // namespace
