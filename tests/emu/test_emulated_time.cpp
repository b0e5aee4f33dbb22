// Virtual time on the emulated core does not depend on how the run is cut into slices, on who
// looks at the board between them, or on whether idle loops are counted instead of run: the
// same script prints the same lines, makes the same bus accesses at the same times and shows
// the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "emu/runner.hpp"
#include "vboard/bus/stop_run.hpp"
#include "tests/emu/two_ways.hpp"
#include "vboard/bus/memory.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/flash_interface.hpp"

namespace {

using two_ways::RunRecord;
using two_ways::Way;

constexpr uint64_t BOOT_MS = 400;
constexpr uint64_t LOOK_EVERY_MS = 7;
constexpr uint64_t AFTER_KEY_MS = 30;

// The title from power-on, a key, and a little of what follows it.
std::vector<sim::Command> plain()
{
    return {two_ways::wait(BOOT_MS), two_ways::look(), two_ways::tap(vboard::Button::ZOOM_IN),
            two_ways::wait(AFTER_KEY_MS), two_ways::look()};
}

// The same, looked at every few milliseconds on the way.
std::vector<sim::Command> watched()
{
    std::vector<sim::Command> script;
    for (uint64_t ms = 0; ms + LOOK_EVERY_MS <= BOOT_MS; ms += LOOK_EVERY_MS) {
        script.push_back(two_ways::wait(LOOK_EVERY_MS));
        script.push_back(two_ways::look());
    }
    script.push_back(two_ways::wait(BOOT_MS % LOOK_EVERY_MS));
    script.push_back(two_ways::look());
    script.push_back(two_ways::tap(vboard::Button::ZOOM_IN));
    script.push_back(two_ways::wait(AFTER_KEY_MS));
    script.push_back(two_ways::look());
    return script;
}

RunRecord emulated(const std::vector<sim::Command>& script, vboard::Picoseconds slice_cap, bool skip_idle)
{
    two_ways::Emulation how;
    how.options.slice_cap = slice_cap;
    how.options.skip_idle = skip_idle;
    how.trace = true;
    return two_ways::run(Way::emulated, script, {}, how);
}

// The first difference between two traces, times included, or "" when there is none.
std::string first_difference(const std::vector<vboard::Access>& a, const std::vector<vboard::Access>& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (!(a[i] == b[i]) || a[i].time != b[i].time) {
            return "access " + std::to_string(i) + ": " + vboard::describe(a[i]) + " at " + std::to_string(a[i].time) +
                   " ps against " + vboard::describe(b[i]) + " at " + std::to_string(b[i].time) + " ps";
        }
    }
    return a.size() == b.size() ? "" : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

void expect_same_run(const RunRecord& a, const RunRecord& b)
{
    EXPECT_TRUE(a.finished && b.finished);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(first_difference(a.trace, b.trace), "");
    ASSERT_FALSE(a.looks.empty());
    ASSERT_FALSE(b.looks.empty());
    EXPECT_EQ(a.looks.back().seen, b.looks.back().seen);
    EXPECT_TRUE(a.looks.back().frame == b.looks.back().frame);
}

class EmulatedTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!two_ways::image_built()) {
            FAIL() << "no image at " << two_ways::IMAGE << " (the firmware preset builds it)";
        }
    }
};

TEST_F(EmulatedTime, NeitherLooksNorSliceLengthsChangeTheRun)
{
    const RunRecord reference = emulated(plain(), emu::SLICE_CAP, true);
    EXPECT_FALSE(reference.trace.empty());
    expect_same_run(reference, emulated(watched(), emu::SLICE_CAP, true));
    // An odd cap cuts slices everywhere else.
    expect_same_run(reference, emulated(plain(), 37 * vboard::PS_PER_US, true));
}

TEST_F(EmulatedTime, CountingIdlePassesGivesTheRunThatRunningThemGives)
{
    const RunRecord counted = emulated(plain(), emu::SLICE_CAP, true);
    const RunRecord run = emulated(plain(), emu::SLICE_CAP, false);
    expect_same_run(counted, run);
    EXPECT_EQ(counted.instructions, run.instructions);
    EXPECT_GT(counted.skipped, counted.instructions / 2) << "the title's waits are counted, not run";
    EXPECT_EQ(run.skipped, 0U);
}

// A loop whose registers come back the same every pass but which adds one to a word in RAM:
//   0x40 reset: mov.w r0, #0x20000000
//   0x44 loop:  ldr r1, [r0]; adds r1, #1; str r1, [r0]; movs r1, #0; b loop
const std::vector<uint8_t> COUNTING_LOOP = {0x4F, 0xF0, 0x00, 0x50, 0x01, 0x68, 0x01,
                                            0x31, 0x01, 0x60, 0x00, 0x21, 0xFA, 0xE7};
constexpr uint32_t IMAGE_BASE = 0x24000000;
constexpr uint32_t INITIAL_SP = 0x20001000;
constexpr uint32_t RESET_AT = IMAGE_BASE + 0x40;
constexpr uint32_t THUMB = 1;
constexpr vboard::Picoseconds COUNTING_RUN = 1 * vboard::PS_PER_MS;

uint32_t count_after_run(bool skip_idle)
{
    emu::Image image;
    emu::Segment segment;
    segment.load_address = IMAGE_BASE;
    segment.bytes.resize(RESET_AT - IMAGE_BASE);
    const uint32_t vectors[] = {INITIAL_SP, RESET_AT | THUMB};
    std::memcpy(segment.bytes.data(), vectors, sizeof vectors);
    segment.bytes.insert(segment.bytes.end(), COUNTING_LOOP.begin(), COUNTING_LOOP.end());
    image.segments.push_back(segment);
    vboard::Board board;
    board.clock().schedule_at(COUNTING_RUN, [] { throw vboard::StopRun{}; });
    emu::RunOptions options;
    options.skip_idle = skip_idle;
    emu::run_image(
        board, image, [](const std::string&) {}, options);
    uint32_t count = 0;
    std::memcpy(&count, board.memory(vboard::DTCM_BASE, sizeof count), sizeof count);
    return count;
}

TEST(IdlePasses, APassThatChangesMemoryIsRunNotCounted)
{
    const uint32_t run = count_after_run(false);
    EXPECT_GT(run, 0U);
    EXPECT_EQ(count_after_run(true), run);
}


// A flash word programmed and its QW polled until it clears, at the start of the flash:
//   0x40 FLASH KEYR1 <- 0x45670123, 0xCDEF89AB; CR1 <- PG; four zero words to 0x08000000
//   0x5C wait: ldr r1, [SR1]; tst r1, #QW; bne wait
//   0x64 ldr r4, [0x08000000]; str r4, [0x20000000]; b .
const std::vector<uint8_t> FLASH_WORD_POLLED = {0x0B, 0x48, 0x0C, 0x49, 0x41, 0x60, 0x0C, 0x49, 0x41, 0x60, 0x02, 0x21,
                                                0xC1, 0x60, 0x4F, 0xF0, 0x00, 0x62, 0x00, 0x23, 0x13, 0x60, 0x53, 0x60,
                                                0x93, 0x60, 0xD3, 0x60, 0x01, 0x69, 0x11, 0xF0, 0x04, 0x0F, 0xFB, 0xD1,
                                                0x14, 0x68, 0x4F, 0xF0, 0x00, 0x55, 0x2C, 0x60, 0xFE, 0xE7, 0x00, 0x00,
                                                0x00, 0x20, 0x00, 0x52, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD};
constexpr uint32_t SR1 = vboard::FLASH_BASE + vboard::FLASH_SR;

struct FlashPolled {
    std::vector<vboard::Access> trace;
    emu::RunSummary summary;
    uint32_t read_back = 0;
};

FlashPolled flash_word_polled(bool skip_idle)
{
    emu::Image image;
    emu::Segment segment;
    segment.load_address = IMAGE_BASE;
    segment.bytes.resize(RESET_AT - IMAGE_BASE);
    const uint32_t vectors[] = {INITIAL_SP, RESET_AT | THUMB};
    std::memcpy(segment.bytes.data(), vectors, sizeof vectors);
    segment.bytes.insert(segment.bytes.end(), FLASH_WORD_POLLED.begin(), FLASH_WORD_POLLED.end());
    image.segments.push_back(segment);
    vboard::Board board;
    board.trace().set_enabled(true);
    board.clock().schedule_at(COUNTING_RUN, [] { throw vboard::StopRun{}; });
    emu::RunOptions options;
    options.skip_idle = skip_idle;
    FlashPolled result;
    result.summary = emu::run_image(
        board, image, [](const std::string&) {}, options);
    result.trace = board.trace().accesses();
    std::memcpy(&result.read_back, board.memory(vboard::DTCM_BASE, sizeof result.read_back), sizeof result.read_back);
    return result;
}

// The status register promises its value until the flash word's programming ends: the polls
// counted instead of run end at the same read, at the same time.
TEST(IdlePasses, APollOfTheFlashUntilItsWordIsProgrammedIsCountedAsItWouldRun)
{
    const FlashPolled counted = flash_word_polled(true);
    const FlashPolled run = flash_word_polled(false);
    EXPECT_EQ(first_difference(counted.trace, run.trace), "");
    EXPECT_EQ(counted.summary.instructions, run.summary.instructions);
    EXPECT_GT(counted.summary.skipped, 0U);
    EXPECT_EQ(counted.read_back, 0U) << "programmed";
    const auto last_poll = std::find_if(counted.trace.rbegin(), counted.trace.rend(),
                                        [](const vboard::Access& a) { return a.address == SR1; });
    ASSERT_NE(last_poll, counted.trace.rend());
    EXPECT_EQ(last_poll->value & vboard::FLASH_SR_QW, 0U);
    EXPECT_GE(last_poll->time, vboard::FLASH_WORD_PROGRAM_TIME);
}

}  // namespace
