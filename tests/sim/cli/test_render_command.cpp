/*
 * Tests the render subcommand by running the command line in-process and inspecting its status,
 * its messages and the files it leaves in a temporary folder. Expected raw pictures come from
 * calling the firmware's own renderer on a board made for the purpose, so both paths must agree
 * byte for byte. PNG output is decoded with libpng and compared with the raw output of the same
 * run. Refused command lines must give status 2, and the error table also demands a single line of
 * explanation and no leftover files.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/app/palette_seed.hpp"
#include "firmware/app/render.hpp"
#include "firmware/board/buttons.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "host/native.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/picture.hpp"

namespace {

namespace fs = std::filesystem;

// 320 * 240 pixels of two bytes each.
constexpr std::size_t RAW_BYTES = 153'600;

// A file that cannot be opened gives an empty vector, so callers check the run's status or the
// size before relying on the bytes.
std::vector<uint8_t> contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test an empty folder of its own and removes it afterwards, which lets a test treat
// every entry it finds there as the run's doing or its own.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name together keep tests that run in parallel out of each
        // other's folders.
        folder = fs::temp_directory_path() / ("mandelsim-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have ended without its TearDown.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string file(const char* name) const { return (folder / name).string(); }
    // Lists folders as well as files, at every depth, so a directory left behind shows up too.
    std::vector<fs::path> files() const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            found.push_back(e.path());
        }
        return found;
    }

    fs::path folder;
};

TEST_F(RenderCommand, ErrorsAreOneLineAndLeaveNoFile)
{
    // Serves as the output name that is a folder, and is the one entry expected to remain after
    // each case.
    fs::create_directories(folder / "a-folder");
    // Each entry pairs the arguments with a piece of text the error must contain. The view with an
    // escape character expects it spelled out as \x1B, so the raw control byte is not echoed to a
    // terminal.
    const struct {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{"render", "--view", "-0.5,x,0.33"}, "'x' is not a finite number"},
        {{"render", "--view", "-0.5,0"}, "expected 3 comma-separated values, got 2"},
        {{"render", "--view", "1,2,nan"}, "'nan' is not a finite number"},
        {{"render", "--palette", "1,1,1,1"}, "expected 3 comma-separated values, got 4"},
        {{"render", "--palette", "1e6,1,1"}, "outside -100 ... 100"},
        {{"render", "--rng", "1,-2,3"}, "'-2' is negative"},
        {{"render", "--rng", "0x100000000,0,0"}, "'0x100000000' is too large for a 32-bit word"},
        {{"render", "--rng", "99999999999999999999,0,0"}, "is too large for a 32-bit word"},
        {{"render", "--view", "1e999,0,0.33"}, "'1e999' is too large"},
        {{"render", "--view", "1e300,0,0.33"}, "beyond the range of single precision"},
        {{"render", "--view", "0,0,0"}, "infinitely wide"},
        {{"render", "--view", "-0.5,-1e-999,0.33"}, "'-1e-999' is too small"},
        {{"render", "--palette", "1e-60,1,1"}, "'1e-60' is too small for single precision"},
        {{"render", "--view", "-0.5,\x1b[2J,0.33"}, "'\\x1B[2J' is not a finite number"},
        {{"render", "--rng", "1,,3"}, "'' is not a 32-bit word"},
        {{"render", "--rng", "1,2,3", "--palette", "1,1,1"}, "excludes"},
        {{"render", "--colours", "1,1,1"}, "--colours"},
        {{"paint"}, "paint"},
        {{}, "subcommand"},
        {{"render"}, "nothing to write"},
        {{"render", "--png", "/nonexistent-folder/first.png"}, "/nonexistent-folder/first.png"},
        {{"render", "--raw", "a-folder"}, "a-folder"},
        // The second output cannot be written: the first is not left behind either.
        {{"render", "--raw", "first.raw", "--png", "missing/first.png"}, "missing/first.png"},
        // One file, two spellings.
        {{"render", "--png", "./both.raw", "--raw", "both.raw"}, "name the same file"},
        {{"render", "--png", "/dev/stdout", "--raw", "/dev/fd/1"}, "name the same file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const bool names_an_output = std::find(args.begin(), args.end(), "--raw") != args.end() ||
                                     std::find(args.begin(), args.end(), "--png") != args.end();
        // Gives the argument errors a valid output, so that a file left behind would be noticed. A
        // bare "render" is excluded because it must fail with "nothing to write"; "paint" and the
        // empty command line are not render commands.
        if (!args.empty() && args[0] == "render" && args.size() > 1 && !names_an_output) {
            args.insert(args.end(), {"--raw", "out.raw"});  // would be written but for the error
        }
        // Moves relative output names into the test folder and leaves absolute ones alone.
        // "./both.raw" and "both.raw" stay two different spellings after the folder is put in
        // front, so that case still tests what it is for.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if ((args[i - 1] == "--raw" || args[i - 1] == "--png") && args[i][0] != '/') {
                args[i] = file(args[i].c_str());
            }
        }
        SCOPED_TRACE(c.names);
        const Outcome run = mandelsim(args);
        EXPECT_EQ(run.status, 2) << "every refused command line";
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The folder is shared by all the cases, so a file left by one would fail the later ones
        // too; the trace names the case being run.
        EXPECT_EQ(files(), std::vector<fs::path>{folder / "a-folder"});
    }
}

// The pixels of a picture drawn by the firmware on a board whose buttons are all released.
std::vector<uint16_t> firmware_picture(const app::View& view, const app::Palette& palette)
{
    // Binding comes first because the firmware calls below act on the bound board, and the GPIO
    // clocks are enabled before buttons_init uses those ports.
    vboard::Board board;
    host::bind(&board);
    host::restore_firmware_ram();
    support::enable_clocks(board, {support::GPIO_CLOCKS});
    board::buttons_init();
    app::Viewport viewport{};
    app::view_to_viewport(view, viewport);
    std::vector<uint16_t> pixels(app::FRAME_PIXELS);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(app::render_mandelbrot(pixels.data(), viewport, palette), 1);
    // Unbound before the local board is destroyed, so no pointer to it outlives this call.
    host::bind(nullptr);
    return pixels;
}

// Puts the low byte first whatever the host's byte order: 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> little_endian(const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> bytes;
    for (uint16_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
    }
    return bytes;
}

TEST_F(RenderCommand, RawIsTheFirmwarePictureLittleEndian)
{
    // The first case passes no options and so fixes the defaults. The second mixes decimal and
    // hexadecimal words, 0x5D being 93. The third covers the "=" form, spaces after commas and a
    // negative zoom.
    const struct {
        std::vector<std::string> args;
        app::View view;
        app::Palette palette;
    } cases[] = {
        {{}, app::FIRST_VIEW, app::palette_from_words(0, 0, 0)},
        {{"--view", "-0.7436,0.1318,5.33", "--rng", "17,0x5D,151"},
         {-0.7436, 0.1318, 5.33},
         app::palette_from_words(17, 93, 151)},
        {{"--view=-0.5,0,-0.07", "--palette", "1, 1.5, 2"}, {-0.5, 0.0, -0.07}, {1.0F, 1.5F, 2.0F}},
    };
    for (const auto& c : cases) {
        // The cases write to the same name, so the later ones also show that an existing picture
        // is replaced.
        std::vector<std::string> args{"render", "--raw", file("picture.raw")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = mandelsim(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto raw = contents(folder / "picture.raw");
        ASSERT_EQ(raw.size(), RAW_BYTES);
        EXPECT_TRUE(raw == little_endian(firmware_picture(c.view, c.palette)));
    }
}

TEST_F(RenderCommand, AViewTooDeepForSinglesOrTurnedOverIsDrawnAsTheBoardDrawsItWithALine)
{
    // None of these views is refused: the status stays 0, stderr stays empty and the remark goes
    // to standard output. The parsed view is given separately so that the firmware can draw the
    // expected picture from it.
    const struct {
        const char* view;
        app::View parsed;
        const char* said;  // "" for no line at all
    } cases[] = {
        {"-0.7436,0.1318,5.33", {-0.7436, 0.1318, 5.33}, ""},
        {"-0.7436,0.1318,18", {-0.7436, 0.1318, 18.0}, "neighbouring pixels are closer than single precision"},
        {"-0.5,0,-1", {-0.5, 0.0, -1.0}, "a zoom below 0 turns the picture over"},
    };
    for (const auto& c : cases) {
        const Outcome run = mandelsim({"render", "--view", c.view, "--raw", file("picture.raw")});
        ASSERT_EQ(run.status, 0) << c.view << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.view;
        const std::string wrote = "wrote " + file("picture.raw") + "\n";
        if (*c.said == '\0') {
            EXPECT_EQ(run.out, wrote) << c.view;
        } else {
            // rfind with position 0 tests only the start of the text, so the remark must come
            // first; ends_with below then requires the report of the written file to be last.
            EXPECT_EQ(run.out.rfind("mandelsim: --view: ", 0), 0U) << c.view << ": " << run.out;
            EXPECT_NE(run.out.find(c.said), std::string::npos) << c.view << ": " << run.out;
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << c.view << ": one line, then the file's";
            EXPECT_TRUE(run.out.ends_with(wrote)) << c.view << ": " << run.out;
        }
        EXPECT_TRUE(contents(folder / "picture.raw") ==
                    little_endian(firmware_picture(c.parsed, app::palette_from_words(0, 0, 0))))
            << c.view;
    }
}

TEST_F(RenderCommand, RngWordsAndTheirPaletteDrawTheSamePicture)
{
    // Both statuses are asserted before the comparison, because two files that could not be read
    // would both come back empty and compare equal.
    ASSERT_EQ(mandelsim({"render", "--rng", "0,200,199", "--raw", file("rng.raw")}).status, 0);
    ASSERT_EQ(mandelsim({"render", "--palette", "0.3,0.5,2.49", "--raw", file("palette.raw")}).status, 0);
    EXPECT_TRUE(contents(folder / "rng.raw") == contents(folder / "palette.raw"));
}

TEST_F(RenderCommand, PngReadsBackAsTheRawPictureWidened)
{
    // One run writes both files, so any difference between them comes from the output formats and
    // not from the drawing.
    const Outcome run = mandelsim({"render", "--rng", "5,150,42", "--png", file("p.png"), "--raw", file("p.raw")});
    ASSERT_EQ(run.status, 0) << run.err;
    // libpng's simplified API needs a zeroed structure with its version set before reading begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file("p.png").c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 320U);
    EXPECT_EQ(image.height, 240U);
    // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from the format: three
    // bytes a pixel, 230400 in total.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;

    const auto raw = contents(folder / "p.raw");
    ASSERT_EQ(raw.size(), RAW_BYTES);
    ASSERT_EQ(rgb.size(), RAW_BYTES / 2 * 3);
    for (std::size_t i = 0; i < RAW_BYTES / 2; ++i) {
        const unsigned p = raw[2 * i] | (raw[2 * i + 1] << 8U);
        const uint32_t wide = vboard::rgb565_to_rgb888(static_cast<uint16_t>(p));
        // Splits the widened colour into red, green and blue, the order PNG_FORMAT_RGB stores them
        // in.
        const uint8_t expected[3] = {static_cast<uint8_t>(wide >> 16U), static_cast<uint8_t>(wide >> 8U),
                                     static_cast<uint8_t>(wide)};
        ASSERT_TRUE(std::equal(expected, expected + 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i)))
            << "pixel " << i;
    }
}

TEST_F(RenderCommand, PngScaleRepeatsEachPixelAndAJpgNameIsToldItIsAPng)
{
    constexpr unsigned SCALE = 3;
    const Outcome run =
        mandelsim({"render", "--png-scale", std::to_string(SCALE), "--png", file("big.jpg"), "--raw", file("p.raw")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The raw file is reported first although it comes second on the command line, and the remark
    // on the name follows the line for the PNG.
    EXPECT_EQ(run.out, "wrote " + file("p.raw") + "\nwrote " + file("big.jpg") + "\nmandelsim: " + file("big.jpg") +
                           " is a PNG file, whatever its name says\n");
    EXPECT_EQ(contents(folder / "p.raw").size(), RAW_BYTES) << "the raw picture stays the panel's";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file("big.jpg").c_str()), 0) << image.message;
    ASSERT_EQ(image.width, 320U * SCALE);
    ASSERT_EQ(image.height, 240U * SCALE);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
    const auto raw = contents(folder / "p.raw");
    for (std::size_t y = 0; y < 240U * SCALE; ++y) {
        for (std::size_t x = 0; x < 320U * SCALE; ++x) {
            // Integer division maps each block of SCALE by SCALE pixels back to one source pixel:
            // (7, 4) gives row 1, column 2, so index 322.
            const std::size_t i = (y / SCALE) * 320U + x / SCALE;
            const uint32_t wide = vboard::rgb565_to_rgb888(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8U)));
            // Rows of the large picture are 960 pixels wide, so the offset uses the scaled width
            // and not the panel's.
            const uint8_t* got = &rgb[3 * (y * 320U * SCALE + x)];
            ASSERT_EQ((uint32_t{got[0]} << 16U) | (uint32_t{got[1]} << 8U) | got[2], wide) << x << "," << y;
        }
    }
    // Zero, a negative number, a fraction and a value above the accepted range are all refused.
    for (const char* refused : {"0", "-2", "1.5", "17"}) {
        EXPECT_EQ(mandelsim({"render", "--png-scale", refused, "--png", file("no.png")}).status, 2) << refused;
    }
}

TEST_F(RenderCommand, HelpNamesTheDefaults)
{
    const Outcome run = mandelsim({"render", "--help"});
    EXPECT_EQ(run.status, 0);
    // The defaults are matched as literal text, so a change of default has to be made here as well
    // as in the help.
    EXPECT_NE(run.out.find("-0.5,0,0.33"), std::string::npos);
    EXPECT_NE(run.out.find("--rng 0,0,0"), std::string::npos);
}

}  // namespace
