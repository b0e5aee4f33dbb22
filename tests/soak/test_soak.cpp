// Thousands of random presses, each state held at least 15 ms (so that the buttons' 10 ms
// sampling sees every one), on the native build and a few hundred on the emulated image: at every
// checkpoint the picture equals the independent reference of the view the presses lead to, and
// the two ways show the same frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/e2e/scenario.hpp"
#include "tests/emu/two_ways.hpp"
#include "tests/support/reference_picture.hpp"

namespace {

using vboard::Button;

constexpr uint64_t SHORTEST_STATE_MS = 15;
// Natively states last 15 ... 30 ms; on the emulated image, which runs slower than the board,
// 15 ... 20 ms, so that its few hundred presses stay within half a minute.
constexpr uint64_t NATIVE_STATE_SPREAD_MS = 16;
constexpr uint64_t EMULATED_STATE_SPREAD_MS = 6;
constexpr unsigned PRESSES_PER_CHECKPOINT = 100;
// The zoom stays where single-precision bounds still tell the pixels apart and the frame is
// not reversed past sense.
constexpr double LOWEST_ZOOM = -0.5;
constexpr double HIGHEST_ZOOM = 5.0;

// xorshift64*: the same presses on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        state_ ^= state_ >> 12U;
        state_ ^= state_ << 25U;
        state_ ^= state_ >> 27U;
        return state_ * 2685821657736338717ULL;
    }
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t state_;
};

constexpr Button PRESSABLE[] = {Button::LEFT,     Button::RIGHT,    Button::UP,   Button::DOWN, Button::ZOOM_IN,
                                Button::ZOOM_OUT, Button::RECOLOUR, Button::AUX1, Button::AUX2};
constexpr std::size_t ACTIONS = 7;  // the first seven act on their release

struct Soak {
    std::vector<sim::Command> script;
    std::vector<uint32_t> words;                  // what the generator delivers, in order
    std::vector<std::vector<uint16_t>> expected;  // the reference picture at each checkpoint
};

sim::Command press_command(sim::Op op, Button b) { return sim::Command{op, 0, 0, {b}, {}, {}}; }

// The explorer's rules applied to the presses, independently of the firmware.
void act(e2e::ExpectedView& view, reference::Colours& colours, Button b, const Soak& soak, std::size_t& next_word)
{
    switch (b) {
    case Button::LEFT:
        view.left();
        break;
    case Button::RIGHT:
        view.right();
        break;
    case Button::UP:
        view.up();
        break;
    case Button::DOWN:
        view.down();
        break;
    case Button::ZOOM_IN:
        view.zoom_in();
        break;
    case Button::ZOOM_OUT:
        view.zoom_out();
        break;
    case Button::RECOLOUR:
        colours =
            reference::colours_of_words(soak.words[next_word], soak.words[next_word + 1], soak.words[next_word + 2]);
        next_word += 3;
        break;
    default:
        break;  // AUX1, AUX2: no action
    }
}

Soak make_soak(unsigned presses, uint64_t spread_ms, uint64_t seed)
{
    Random random(seed);
    Soak soak;
    for (unsigned i = 0; i < 3 * (presses + 1); ++i) {
        soak.words.push_back(static_cast<uint32_t>(random.next()));
    }
    soak.script = {two_ways::wait(400), two_ways::tap(Button::ZOOM_IN), two_ways::idle(200)};
    e2e::ExpectedView view;
    reference::Colours colours = reference::colours_of_words(soak.words[0], soak.words[1], soak.words[2]);
    std::size_t next_word = 3;
    for (unsigned i = 1; i <= presses; ++i) {
        const bool checkpoint = i % PRESSES_PER_CHECKPOINT == 0 || i == presses;
        // AUX1 and AUX2 stop a render and start none: the last press before a checkpoint acts.
        Button b = PRESSABLE[random.below(checkpoint ? ACTIONS : std::size(PRESSABLE))];
        if ((b == Button::ZOOM_IN && view.zoom > HIGHEST_ZOOM) || (b == Button::ZOOM_OUT && view.zoom < LOWEST_ZOOM)) {
            b = b == Button::ZOOM_IN ? Button::ZOOM_OUT : Button::ZOOM_IN;
        }
        soak.script.push_back(press_command(sim::Op::press, b));
        soak.script.push_back(two_ways::wait(SHORTEST_STATE_MS + random.below(spread_ms)));
        soak.script.push_back(press_command(sim::Op::release, b));
        soak.script.push_back(two_ways::wait(SHORTEST_STATE_MS + random.below(spread_ms)));
        act(view, colours, b, soak, next_word);
        if (checkpoint) {
            soak.script.push_back(two_ways::idle(sim::IDLE_DEFAULT_MS));
            soak.script.push_back(two_ways::look());
            soak.expected.push_back(e2e::expected_picture(view, colours));
        }
    }
    return soak;
}

std::vector<uint16_t> pixels_of(const std::vector<uint8_t>& frame)
{
    std::vector<uint16_t> pixels(frame.size() / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8U));
    }
    return pixels;
}

void expect_reference_pictures(const two_ways::RunRecord& run, const Soak& soak, const char* way)
{
    EXPECT_TRUE(run.finished) << way;
    EXPECT_EQ(run.reports, 0U) << way;
    EXPECT_EQ(run.hard_faults, 0U) << way;
    ASSERT_EQ(run.looks.size(), soak.expected.size()) << way;
    for (std::size_t i = 0; i < soak.expected.size(); ++i) {
        EXPECT_EQ(e2e::first_differing_row(pixels_of(run.looks[i].frame), soak.expected[i]), 240U)
            << way << ", checkpoint " << i + 1;
    }
}

#ifdef MANDEL_SANITIZE_SOAK
// The sanitizers run the native build several times slower; the emulator itself is not built
// with them, so its soak runs in the plain build only.
constexpr unsigned NATIVE_PRESSES = 300;
constexpr bool EMULATED_SOAK = false;
#else
constexpr unsigned NATIVE_PRESSES = 3000;
constexpr bool EMULATED_SOAK = true;
#endif
constexpr unsigned EMULATED_PRESSES = 150;

TEST(Soak, ThousandsOfRandomPressesOnTheNativeBuildGiveTheReferencePictures)
{
    const Soak soak = make_soak(NATIVE_PRESSES, NATIVE_STATE_SPREAD_MS, 0x5EED0001);
    expect_reference_pictures(two_ways::run(two_ways::Way::native, soak.script, soak.words), soak, "native");
}

TEST(Soak, HundredsOfRandomPressesOnTheImageGiveTheNativePicturesAndTheReference)
{
    if (!two_ways::image_built()) {
        FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
    }
    if (!EMULATED_SOAK) {
        GTEST_SKIP() << "the emulator is not built with the sanitizers: its soak runs in the plain build";
    }
    const Soak soak = make_soak(EMULATED_PRESSES, EMULATED_STATE_SPREAD_MS, 0x5EED0002);
    const two_ways::RunRecord emulated = two_ways::run(two_ways::Way::emulated, soak.script, soak.words);
    const two_ways::RunRecord native = two_ways::run(two_ways::Way::native, soak.script, soak.words);
    expect_reference_pictures(emulated, soak, "emulated");
    ASSERT_EQ(emulated.looks.size(), native.looks.size());
    for (std::size_t i = 0; i < native.looks.size(); ++i) {
        EXPECT_EQ(emulated.looks[i].frame, native.looks[i].frame) << "checkpoint " << i + 1;
    }
}

}  // namespace
