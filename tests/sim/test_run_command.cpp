/*
 * Runs the whole mandelsim run command and judges it by exit status, output and the files it
 * leaves. Scripts and outputs live in a folder of the test's own, made before and removed after
 * it. Raw dumps are compared pixel by pixel with pictures computed apart from the firmware,
 * refused command lines by their message, and the demo by the pictures it writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/mandelsim_run.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<uint16_t> pixels_of(const fs::path& raw)
{
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint16_t> pixels;
    // Two bytes a pixel, low byte first: 34 12 becomes 0x1234. A file that cannot be read gives no
    // pixels, so comparing it with a picture fails; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        pixels.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8U)));
    }
    return pixels;
}

class RunCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("mandelsim-run-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run cut short may have left under the same process id and test name.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path script(const std::string& text)
    {
        const fs::path path = folder / "script.txt";
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before the path is handed back.
        std::ofstream(path) << text;
        return path;
    }
    fs::path folder;
};

TEST_F(RunCommand, DumpsEqualAnIndependentComputationOfTheViewsThePressesLeadTo)
{
    const fs::path s = script("wait 400\n"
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
    // The words are used three at a time for colours: 199, 0x10000, 7 for the first view, and 400,
    // 401, 402 after the second RECOLOUR. Zooming and panning take none, or the last picture would
    // not match.
    const auto r = mandelsim({"run", "--native", "--headless", "--rng", "199,0x10000,7,400,401,402", "--script",
                              s.string(), "--out", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("wrote " + (folder / "recoloured.raw").string()), std::string::npos) << r.out;

    const double zoom = 0.33 + 0.2;
    // One UP moves the centre by a sixth of 1/e^zoom. At zoom 0.53 that is about 0.5886 / 6 =
    // 0.098, so the centre goes from 0 to about -0.098. The order matters: a pan before the zoom
    // would step further.
    const double step = (1.0 / std::exp(zoom)) / 6.0;
    const auto first = reference::colours_of_words(199, 0x10000, 7);
    EXPECT_EQ(pixels_of(folder / "first.raw"), reference::picture(reference::bounds_of(-0.5, 0.0, 0.33), first));
    EXPECT_EQ(pixels_of(folder / "zoomed-up.raw"),
              reference::picture(reference::bounds_of(-0.5, 0.0 - step, zoom), first));
    EXPECT_EQ(pixels_of(folder / "recoloured.raw"),
              reference::picture(reference::bounds_of(-0.5, 0.0 - step, zoom),
                                 reference::colours_of_words(400, 401, 402)));
}

TEST_F(RunCommand, ABadScriptIsRefusedBeforeTheBoardIsPoweredOn)
{
    const fs::path s = script("wait 10\nshot fine.png\npress LEFT SIDEWAYS\n");
    const auto r = mandelsim({"run", "--native", "--headless", "--script", s.string(), "--out", folder.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // nothing ran
    EXPECT_NE(r.err.find("line 3: unknown button 'SIDEWAYS'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder / "fine.png"));
}

TEST_F(RunCommand, ProblemsWithTheCommandLineAreOneLine)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"run", "--headless", "--image", "/nonexistent/image.elf"}, "cannot open"},
        {{"run", "--native", "--rng", "1,two"}, "--rng: 'two' is not a 32-bit word"},
        {{"run", "--native", "--seed", "1,2"}, "--seed: expected 1"},
        {{"run", "--native", "--script", "/nonexistent/script"}, "cannot read script"},
        {{"run", "--native", "--out", "/proc/no-such-place"}, "cannot create output folder"},
    };
    for (const auto& c : cases) {
        const auto r = mandelsim(c.args);
        EXPECT_NE(r.status, 0) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << "got: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(RunCommand, TheDemoWritesItsPicturesAndEndsBackAtTheTitle)
{
    const auto r = mandelsim({"run", "--native", "--headless", "--out", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"01-title.png", "02-first-view.png", "03-zoom-in.png", "04-zoom-in-again.png",
                             "05-pan-left.png", "06-new-colours.png", "07-title-after-reset.png"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_NE(r.out.find("system reset requested"), std::string::npos) << r.out;
    std::ifstream a(folder / "01-title.png", std::ios::binary), b(folder / "07-title-after-reset.png", std::ios::binary);
    // The demo ends with a reset, so the last picture has to be the title again, byte for byte.
    // Two missing files would also compare equal; the checks above catch that.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

}  // namespace
