// The built ARM image from power-on, on the emulated core, against the native build of the same
// sources under the same script: the same pictures, pixel for pixel.
#include <gtest/gtest.h>

#include "tests/emu/two_ways.hpp"

namespace {

using two_ways::RunRecord;
using two_ways::Way;
using vboard::Button;

constexpr uint32_t W1 = 1234, W2 = 0xFFFFFFFF, W3 = 77;  // the first palette
constexpr uint32_t TITLE_BACKLIGHT = 3136;

class EmulatedImage : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test starts without an
    // image.
    void SetUp() override
    {
        if (!two_ways::image_built()) {
            FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
        }
    }

    // Both ways; the emulated run must be clean and take as many looks as the native one.
    void run_both(const std::vector<sim::Command>& script, const std::vector<uint32_t>& words = {})
    {
        // Both records stay in the fixture for the test to compare. Nothing but the way of running
        // differs between the two calls.
        native = two_ways::run(Way::native, script, words);
        emulated = two_ways::run(Way::emulated, script, words);
        for (const RunRecord* o : {&native, &emulated}) {
            EXPECT_TRUE(o->finished);
            EXPECT_EQ(o->reports, 0U) << o->lines.front();
            EXPECT_EQ(o->bus_faults, 0U);
            EXPECT_EQ(o->hard_faults, 0U);
        }
        // This assertion leaves only run_both, not the test that called it. The tests therefore
        // reach the looks through at(), which throws when one is missing.
        ASSERT_EQ(emulated.looks.size(), native.looks.size());
    }

    // An empty picture also counts as dark, so a picture that is not dark has pixels.
    static bool dark(const std::vector<uint32_t>& picture)
    {
        return std::all_of(picture.begin(), picture.end(), [](uint32_t p) { return p == 0; });
    }

    RunRecord native, emulated;
};

TEST_F(EmulatedImage, BootsToTheLitTitleAsTheNativeBuildDoes)
{
    run_both({two_ways::wait(400), two_ways::look()});
    const two_ways::Look& seen = emulated.looks.at(0);
    // Without this check two blank pictures would pass as equal.
    EXPECT_FALSE(dark(seen.seen));
    EXPECT_EQ(seen.seen, native.looks.at(0).seen);
    EXPECT_TRUE(seen.backlight.on);
    EXPECT_EQ(seen.backlight.level, TITLE_BACKLIGHT);
    EXPECT_EQ(emulated.resets, 0U);
}

TEST_F(EmulatedImage, TheFirstPictureIsTheNativeRenderersBitForBit)
{
    run_both({two_ways::wait(400), two_ways::tap(Button::ZOOM_IN), two_ways::idle(200), two_ways::look()},
             {W1, W2, W3});
    const std::vector<uint8_t>& frame = emulated.looks.at(0).frame;
    // At least one byte must differ from zero, or the comparison below could be between two empty
    // renders.
    EXPECT_NE(std::count(frame.begin(), frame.end(), 0), static_cast<std::ptrdiff_t>(frame.size()));
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not the bytes of both
    // frames.
    EXPECT_TRUE(frame == native.looks.at(0).frame) << "the emulated render differs from the native one";
}

TEST_F(EmulatedImage, ExitResetsTheBoardBackToTheTitle)
{
    run_both({two_ways::wait(400), two_ways::look(), two_ways::tap(Button::ZOOM_IN), two_ways::idle(200),
              two_ways::tap(Button::EXIT), two_ways::wait(400), two_ways::look()});
    // Look 0 is the title from power-on and look 1 the title after EXIT. One reset and one line
    // about it show that the board restarted once and did not loop.
    EXPECT_EQ(emulated.resets, 1U);
    EXPECT_EQ(std::count_if(emulated.lines.begin(), emulated.lines.end(),
                            [](const std::string& l) { return l.find("system reset requested") != std::string::npos; }),
              1);
    EXPECT_EQ(emulated.looks.at(1).seen, emulated.looks.at(0).seen);
    EXPECT_EQ(emulated.looks.at(1).seen, native.looks.at(1).seen);
    EXPECT_TRUE(emulated.looks.at(1).backlight.on);
}

}  // namespace
