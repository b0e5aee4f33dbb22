/*
 * Runs the firmware on a virtual board under a script and gives tests the pictures to compare. The
 * command methods only append to the script; nothing happens until run() starts the driver and
 * then the firmware, and probes look at the board while that run is under way. Messages from the
 * board, the driver and the runner all end up in lines.
 */
#include "tests/e2e/scenario.hpp"

#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "sim/probe/screen.hpp"
#include "sim/script/script_driver.hpp"
#include "tests/support/reference_font.hpp"
#include "vboard/off_chip/panel.hpp"
#include "vboard/peripherals/rng.hpp"

namespace e2e {

namespace {

constexpr unsigned WIDTH = 320;
constexpr unsigned HEIGHT = 240;

}  // namespace

std::vector<uint16_t> expected_picture(const ExpectedView& view, const reference::Colours& colours)
{
    return reference::picture(reference::bounds_of(view.centre_x, view.centre_y, view.zoom), colours);
}

std::vector<uint16_t> expected_title() { return reference::title_screen(); }

// Both pictures must hold at least 320 * 240 pixels, as the indexes aren't checked. HEIGHT, one
// past the last row, means that no pixel differs.
unsigned first_differing_row(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    for (unsigned row = 0; row < HEIGHT; ++row) {
        for (unsigned x = 0; x < WIDTH; ++x) {
            if (a[row * WIDTH + x] != b[row * WIDTH + x]) {
                return row;
            }
        }
    }
    return HEIGHT;
}

Scenario::Scenario()
{
    board.on_report([this](const std::string& line) { lines.push_back(line); });
}

void Scenario::wait(uint64_t ms) { script.commands.push_back(sim::Command{sim::Op::wait, 0, ms, {}, {}, {}}); }
void Scenario::press(std::vector<Button> buttons)
{
    script.commands.push_back(sim::Command{sim::Op::press, 0, 0, std::move(buttons), {}, {}});
}
void Scenario::release(std::vector<Button> buttons)
{
    script.commands.push_back(sim::Command{sim::Op::release, 0, 0, std::move(buttons), {}, {}});
}
void Scenario::tap(Button button, uint64_t ms)
{
    script.commands.push_back(sim::Command{sim::Op::tap, 0, ms, {button}, {}, {}});
}
void Scenario::idle(uint64_t ms) { script.commands.push_back(sim::Command{sim::Op::idle, 0, ms, {}, {}, {}}); }
// The callback is stored now and called during run(), so locals it captures by reference must
// outlive run(), and those captured by value keep what they held here.
void Scenario::probe(std::function<void()> look)
{
    script.commands.push_back(sim::Command{sim::Op::probe, 0, 0, {}, {}, std::move(look)});
}

void Scenario::random_words(std::vector<uint32_t> words) { board.get<vboard::Rng>().set_words(std::move(words)); }

void Scenario::run()
{
    auto say = [this](const std::string& line) { lines.push_back(line); };
    sim::ScriptDriver driver(board, script, say);
    driver.start();
    const auto summary =
        host::run_firmware(board, host::FirmwareEntry{board::reset_handler, board::systick_handler}, say);
    resets = summary.resets;
    bus_faults = summary.bus_faults;
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(driver.failed());
    // A bus fault fails every scenario, while resets are only recorded, because a scenario that
    // presses EXIT expects one.
    EXPECT_EQ(bus_faults, 0U);
    // The message is evaluated only when the check fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
}

std::vector<uint16_t> Scenario::frame()
{
    const std::vector<uint8_t> bytes = sim::scanned_frame(board);
    std::vector<uint16_t> pixels(WIDTH * HEIGHT);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Pixels are stored low byte first: the bytes 0x1F, 0xF8 become 0xF81F.
        pixels[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8U));
    }
    return pixels;
}

std::vector<uint32_t> Scenario::seen() { return vboard::seen_picture(board).rgb; }

double Scenario::now_ms() const { return static_cast<double>(board.now()) / static_cast<double>(vboard::PS_PER_MS); }

}  // namespace e2e
