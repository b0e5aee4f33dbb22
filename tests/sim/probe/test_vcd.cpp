// The value change dump of a bring-up, judged by sigrok-cli: its SPI decoder reads the panel's ten
// words off the link, and its timing decoder measures the reset pulse, the waits and the syncs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mandelbrot_version.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"
#include "vboard/off_chip/panel.hpp"
#include "tests/support/own_temp.hpp"

namespace fs = std::filesystem;

namespace {

// sigrok's sample rate is the dump's 1 GHz divided by these.
constexpr int TENTH_US = 100;
// The divisor 1000 leaves 1 MHz, one sample a microsecond and 1,000 a millisecond; the divisor 100
// leaves 10 MHz and 10,000 a millisecond. Each divisor must be paired with its own constant below.
constexpr int ONE_US = 1000;
constexpr double SAMPLES_PER_MS_AT_TENTH_US = 10'000;
constexpr double SAMPLES_PER_MS_AT_ONE_US = 1'000;

using support::OwnTemp;

// The sample numbers count at the rate left after downsampling, so those of two decodes compare
// only once both are turned into milliseconds.
struct Annotation {
    long first;  // sample numbers
    long last;
    std::string text;
};

// One sigrok-cli decoder run over the dump: its annotations with their sample numbers.
std::vector<Annotation> decode(const fs::path& vcd, int downsample, const std::string& decoder, const std::string& rows)
{
    // Error output is merged in, so a complaint from sigrok-cli arrives as a line that does not
    // parse and fails the test with its text.
    const std::string command = "sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i " + vcd.string() +
                                " -P " + decoder + " -A " + rows + " --protocol-decoder-samplenum 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::vector<Annotation> found;
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        // "FIRST-LAST decoder-1: text"
        Annotation a{};
        char* end = nullptr;
        // For "120-135 spi-1: 2A" this reads 120 and stops at the dash, the next strtol reads 135,
        // and the text after ": " is "2A". A line without a leading number leaves end at its
        // start, so it is no range.
        a.first = std::strtol(line, &end, 10);
        const bool range = *end == '-';
        a.last = range ? std::strtol(end + 1, &end, 10) : 0;
        const char* text = std::strstr(end, ": ");
        if (range && text != nullptr) {
            a.text = std::string(text + 2);
            // For a text of nothing but a newline the search gives npos, and npos + 1 wraps to 0,
            // which erases it all.
            a.text.erase(a.text.find_last_not_of('\n') + 1);
            found.push_back(a);
        } else {
            ADD_FAILURE() << command << ": " << line;
        }
    }
    // A popen that failed counts as -1, so it cannot pass for a clean exit.
    EXPECT_EQ(pipe == nullptr ? -1 : ::pclose(pipe), 0) << command;
    return found;
}

// The edges sigrok's timing decoder finds on one line, as sample numbers.
std::vector<long> edges(const fs::path& vcd, int downsample, const std::string& pin)
{
    // Each annotation spans two neighbouring edges, so the first gives both its ends and the later
    // ones only their last: 100-250 and 250-400 become 100, 250, 400. The pin may carry decoder
    // options, such as ":edge=falling", which then limit the edges found.
    std::vector<long> at;
    for (const Annotation& a : decode(vcd, downsample, "timing:data=" + pin, "timing=time")) {
        if (at.empty()) {
            at.push_back(a.first);
        }
        at.push_back(a.last);
    }
    return at;
}

// N edges enclose N - 1 periods, so at least two edges are needed. Dividing the whole span spreads
// the rounding of its two end samples over all periods: 0, 16667, 33333 at 1,000 samples a
// millisecond gives 16.6665 ms.
double mean_period_ms(const std::vector<long>& at, double samples_per_ms)
{
    return static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1U) / samples_per_ms;
}

// The parameter picks the way the program is run: true passes --native, false passes the firmware
// image. Both must put the same signals on the wires.
class Vcd : public ::testing::TestWithParam<bool> {
protected:
    // The two variants get different folder names, so they can run side by side. It is declared
    // before folder, which is initialised from its path.
    OwnTemp temp{"vcd-" + std::string(GetParam() ? "native" : "emulated")};
    fs::path folder = temp.path;
    void SetUp() override
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // A bring-up and the title's first frames.
    fs::path bring_up()
    {
        std::ofstream(folder / "wait.txt") << "wait 300\n";
        const fs::path vcd = folder / "bring-up.vcd";
        std::vector<std::string> args{"run",      "--headless",
                                      "--out",    (folder / "out").string(),
                                      "--script", (folder / "wait.txt").string(),
                                      "--vcd",    vcd.string()};
        if (GetParam()) {
            args.emplace_back("--native");
        } else {
            args.insert(args.end(), {"--image", MANDEL_IMAGE_PATH});
        }
        const Outcome r = mandelsim(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return vcd;
    }
};

TEST_P(Vcd, SigrokReadsTheBringUpOffTheWires)
{
    const fs::path vcd = bring_up();
    std::ifstream dump(vcd);
    std::string first_line;
    std::getline(dump, first_line);
    EXPECT_EQ(first_line, std::string("$version mandelsim ") + mandelbrot::VERSION + " $end");

    // The ten words in their order, each with the wait the panel asks for after it.
    const auto words = decode(vcd, TENTH_US, "spi:clk=PB13_SCK:mosi=PB15_MOSI:cs=PB12_CS:wordsize=16", "spi=mosi-data");
    // The loop below indexes PANEL_COMMANDS by the decoded words, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(words.size(), vboard::PANEL_COMMAND_COUNT);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const vboard::PanelCommand& command = vboard::PANEL_COMMANDS[i];
        EXPECT_EQ(std::stoul(words[i].text, nullptr, 16), command.word) << "word " << i + 1;
        if (i + 1 < words.size()) {
            // The gap runs from the end of one word to the start of the next: 250,000 samples are
            // 25 ms. The last word has no successor and is not measured.
            const double gap_ms = static_cast<double>(words[i + 1].first - words[i].last) / SAMPLES_PER_MS_AT_TENTH_US;
            EXPECT_GE(gap_ms, command.then_wait_ms) << "after word " << i + 1;
        }
    }

    // PD8 becomes an output high, goes low for the reset pulse, then high for good.
    const auto reset = edges(vcd, ONE_US, "PD8_RESET");
    // The three edges are the rise to high, the fall that starts the pulse and the rise that ends
    // it, so the pulse is the time from the second to the third.
    ASSERT_EQ(reset.size(), 3U);
    EXPECT_GE(static_cast<double>(reset[2] - reset[1]) / SAMPLES_PER_MS_AT_ONE_US, 10.0) << "the reset pulse";
    // The words were decoded at ten times the sample rate of the reset line, so each side becomes
    // milliseconds before they are subtracted.
    EXPECT_GE(static_cast<double>(words.front().first) / SAMPLES_PER_MS_AT_TENTH_US -
                  static_cast<double>(reset[2]) / SAMPLES_PER_MS_AT_ONE_US,
              10.0)
        << "from the reset's release to the first word";

    // Counting falling edges only makes each interval a whole frame, not the pulse or the gap
    // between pulses.
    const double frame_ms = mean_period_ms(edges(vcd, ONE_US, "PA7_VSYNC:edge=falling"), SAMPLES_PER_MS_AT_ONE_US);
    EXPECT_NEAR(1000.0 / frame_ms, 60.0, 0.01) << "VSYNC";
    // One over milliseconds is kHz. A line at 15.36 kHz lasts about 65.1 µs, some 651 samples at
    // this finer rate, and 15,360 lines a second at 60 frames make 256 lines a frame.
    const double line_ms = mean_period_ms(edges(vcd, TENTH_US, "PC6_HSYNC:edge=falling"), SAMPLES_PER_MS_AT_TENTH_US);
    EXPECT_NEAR(1.0 / line_ms, 15.36, 0.001) << "HSYNC, kHz";
}

INSTANTIATE_TEST_SUITE_P(BothWays, Vcd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Native" : "Emulated"; });

}  // namespace

namespace {

std::size_t count_lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(VcdFile, AFileThatCannotBeWrittenIsRefusedBeforePowerOn)
{
    const OwnTemp temp("vcd-refused");
    const fs::path& folder = temp.path;
    fs::create_directories(folder / "a-folder");
    // The last row names a picture the run itself would write under --out, so the clash must be
    // found before either file exists.
    const struct {
        std::string vcd;
        const char* said;
    } cases[] = {
        {(folder / "a-folder").string(), "it is a folder"},
        {(folder / "missing" / "t.vcd").string(), "does not exist"},
        {(folder / "out" / "01-title.png").string(), "are the same file"},
    };
    for (const auto& c : cases) {
        const Outcome r =
            mandelsim({"run", "--native", "--headless", "--out", (folder / "out").string(), "--vcd", c.vcd});
        // Status 2 is a refusal before the run starts; a dump that fails during the run ends with
        // 1, as the next test expects.
        EXPECT_EQ(r.status, 2) << c.vcd;
        EXPECT_EQ(count_lines(r.err), 1U) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.vcd << ": nothing runs";
    }
}

// /dev/full answers every write with "no space left", as a full disk does.
TEST(VcdFile, AFullDiskEndsTheRunWithOneLine)
{
    const OwnTemp temp("vcd-full");
    const fs::path& folder = temp.path;
    const Outcome r =
        mandelsim({"run", "--native", "--headless", "--out", folder.string(), "--vcd", "/dev/full", "--vcd-pixels"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("--vcd: cannot write /dev/full: No space left on device; the run ends at"), std::string::npos)
        << r.out;
    // This picture comes late in the demo, so a missing "wrote" line for it shows that the run
    // stopped early.
    EXPECT_EQ(r.out.find("wrote " + (folder / "07-title-after-reset.png").string()), std::string::npos)
        << "the demo did not run to its end";
}

// The pixels fill a disk quickly: the run says so up front, and the dump stops at its bound,
// where sigrok still reads it, while the run goes on to its end.
TEST(VcdFile, APixelDumpSaysItsRateAndStopsAtItsLimitAtAWholeRecord)
{
    const OwnTemp temp("vcd-limit");
    const fs::path& folder = temp.path;
    fs::create_directories(folder);
    // At the announced 180 MB a second, 100 ms would make about 18 MB, so the 1 MB limit is
    // reached after roughly 6 ms and the shot falls well after it.
    std::ofstream(folder / "wait.txt") << "wait 100\nshot end.png\n";
    const fs::path vcd = folder / "pixels.vcd";
    const Outcome r =
        mandelsim({"run", "--native", "--headless", "--out", (folder / "out").string(), "--script",
                   (folder / "wait.txt").string(), "--vcd", vcd.string(), "--vcd-pixels", "--vcd-limit", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Searching backwards from position 0 can match only at the start, so the notice must be the
    // first thing printed.
    EXPECT_EQ(r.out.rfind("--vcd-pixels: the dump grows by about 180 MB a second of virtual time; it stops at 1 MB", 0),
              0U)
        << r.out;
    const std::string reached = "--vcd: the dump reached its limit of 1 MB at ";
    ASSERT_NE(r.out.find(reached), std::string::npos) << r.out;
    // The first and the last occurrence are at the same place only if the line is printed once.
    EXPECT_EQ(r.out.find(reached), r.out.rfind(reached)) << "one line";
    EXPECT_NE(r.out.find("wrote " + (folder / "out" / "end.png").string()), std::string::npos) << "the run went on";

    // The limit counts a megabyte as 1,000,000 bytes, and the file may end short of it because a
    // record is not cut in two.
    EXPECT_LE(fs::file_size(vcd), 1'000'000U);
    std::ifstream dump(vcd, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n') << "the last record is whole";
    EXPECT_FALSE(decode(vcd, ONE_US, "timing:data=PE13_DE", "timing=time").empty());
}

}  // namespace
