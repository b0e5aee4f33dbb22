/*
 * Drives the display controller model through bus writes and checks it against virtual time. The
 * fixture programs the panel's timing and starts the scan; at_pixel then turns a pixel count into
 * the moment to advance the clock to. Layer writes land in a programmed set and reach the active
 * set through a reload at offset 0x24, so tests write the layer first and request the reload
 * afterwards. The RGB565 widening test at the end needs no board.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "tests/support/peripheral_clocks.hpp"

namespace {

using vboard::Picoseconds;
using vboard::PS_PER_MS;
using vboard::PS_PER_S;

constexpr uint32_t LTDC = 0x50001000;
// 395 pixels a line * 256 lines * 60 frames a second = 6,067,200.
constexpr uint64_t PIXEL_HZ = 6'067'200;
constexpr uint64_t LINE = 395;
constexpr uint64_t FRAME = 395 * 256;

// The controller running with the panel's timing from `started`.
class LtdcModel : public ::testing::Test {
protected:
    LtdcModel() : ltdc(board.get<vboard::Ltdc>())
    {
        support::enable_peripheral_clocks(board);
        board.clocks().ltdc_pixel_hz = PIXEL_HZ;
        board.clocks_changed();
        // The timing registers hold running totals less one, x in the high half and y in the low:
        // sync ends at 9 and 1, the back porch at 60 and 7, the active area at 380 and 247, the
        // scan at 394 and 255. The picture is therefore x 61 to 380 and y 8 to 247, which is 320
        // by 240.
        board.write(LTDC + 0x08, 4, 0x00090001);
        board.write(LTDC + 0x0C, 4, 0x003C0007);
        board.write(LTDC + 0x10, 4, 0x017C00F7);
        board.write(LTDC + 0x14, 4, 0x018A00FF);
        // Moves off time zero, so the scan has to be timed from the enabling write below and not
        // from the clock's origin.
        board.clock().advance(PS_PER_MS);
        started = board.now();
        board.write(LTDC + 0x18, 4, 0x10000001);
    }
    // The moment pixel `n` (counted from the start) begins.
    Picoseconds at_pixel(uint64_t n) const
    {
        // Rounds up to the first whole picosecond inside pixel n; rounding down could land in
        // pixel n - 1. The product needs 128 bits, since n * 10^12 passes 64 bits after about 18
        // million pixels.
        return started +
               static_cast<Picoseconds>((static_cast<unsigned __int128>(n) * PS_PER_S + PIXEL_HZ - 1) / PIXEL_HZ);
    }
    uint32_t read(uint32_t offset) { return board.read(LTDC + offset, 4); }

    // Declared before ltdc, which the constructor binds to a model this board owns.
    vboard::Board board;
    vboard::Ltdc& ltdc;
    Picoseconds started = 0;
};

TEST_F(LtdcModel, ImmediateReloadTakesTheLayerRegistersAtOnce)
{
    board.write(LTDC + 0x84 + 0x28, 4, 0x240B0000);
    EXPECT_EQ(ltdc.active(1, vboard::LTDC_LX_CFBAR), 0U) << "written into the programmed set only";
    board.write(LTDC + 0x24, 4, 1);
    EXPECT_EQ(ltdc.active(1, vboard::LTDC_LX_CFBAR), 0x240B0000U);
    EXPECT_EQ(read(0x24), 0U);
}

// Each layer's block ends with its CLUT write register at the block's base + 0x40.
TEST_F(LtdcModel, EachLayersClutWriteRegisterEndsItsBlock)
{
    EXPECT_EQ(board.register_name(LTDC + 0xC4), "LTDC L1CLUTWR");
    EXPECT_EQ(board.register_name(LTDC + 0x144), "LTDC L2CLUTWR");
    EXPECT_EQ(board.register_name(LTDC + 0xC8), "");
}

TEST_F(LtdcModel, BlankingReloadWaitsForTheFirstLineAfterTheActiveArea)
{
    board.write(LTDC + 0x84, 4, 1);
    board.write(LTDC + 0x24, 4, 2);
    const Picoseconds blanking = at_pixel(248 * LINE);
    board.clock().advance_to(blanking - 1);
    EXPECT_EQ(read(0x24), 2U) << "VBR stays set until the blanking";
    EXPECT_EQ(ltdc.active(1, vboard::LTDC_LX_CR), 0U);
    board.clock().advance_to(blanking);
    EXPECT_EQ(read(0x24), 0U);
    EXPECT_EQ(ltdc.active(1, vboard::LTDC_LX_CR), 1U);
    // The next one, a whole frame later.
    board.write(LTDC + 0x84, 4, 0);
    // Requested at the very moment of a blanking whose reload has already happened, so it has to
    // wait for the next one.
    board.write(LTDC + 0x24, 4, 2);
    board.clock().advance_to(at_pixel(248 * LINE + FRAME) - 1);
    EXPECT_EQ(read(0x24), 2U);
    board.clock().advance_to(at_pixel(248 * LINE + FRAME));
    EXPECT_EQ(ltdc.active(1, vboard::LTDC_LX_CR), 0U);
}

TEST_F(LtdcModel, StatusAndPositionFollowTheScan)
{
    struct Case {
        uint32_t x, y;
        uint32_t cdsr;  // HSYNCS 8, VSYNCS 4, HDES 2, VDES 1
    };
    // Values sit on both sides of the edges: HSYNCS covers x 0 to 9, VSYNCS y 0 to 1, HDES x 61 to
    // 380 and VDES y 8 to 247. At (5, 100) that gives 8 + 1 = 9.
    const Case cases[] = {
        {0, 0, 0xC},     {9, 1, 0xC},     {10, 1, 0x4},  {100, 1, 0x6}, {100, 2, 0x2}, {100, 8, 0x3},
        {380, 247, 0x3}, {381, 247, 0x1}, {5, 100, 0x9}, {390, 250, 0}, {60, 248, 0},  {394, 255, 0},
    };
    uint64_t frame = 0;
    for (const Case& c : cases) {
        // Moving one frame on per case keeps time going forward although the table is not in scan
        // order.
        const uint64_t pixel = frame * FRAME + c.y * LINE + c.x;
        board.clock().advance_to(at_pixel(pixel));
        EXPECT_EQ(read(0x48), c.cdsr) << c.x << "," << c.y;
        EXPECT_EQ(read(0x44), (c.x << 16) | c.y) << c.x << "," << c.y;
        frame += 1;  // the same place one frame on reads the same
    }
}

TEST_F(LtdcModel, TheStatusSaysUntilWhenItHoldsAndWhatItWillShow)
{
    constexpr uint32_t CDSR = LTDC + vboard::LTDC_CDSR;
    constexpr uint64_t FIRST = FRAME + 3 * LINE;
    constexpr uint64_t LAST = FRAME + 5 * LINE;
    // Asked in advance, before any of these pixels, for each of them.
    board.clock().advance_to(at_pixel(FIRST));
    std::vector<std::optional<uint32_t>> foretold;
    for (uint64_t n = FIRST; n < LAST; ++n) {
        foretold.push_back(board.read_shows_at(CDSR, 4, at_pixel(n)));
    }
    uint32_t held = 0;
    Picoseconds holds_until = 0;
    for (uint64_t n = FIRST; n < LAST; ++n) {
        const Picoseconds t = at_pixel(n);
        board.clock().advance_to(t);
        const uint32_t now = read(vboard::LTDC_CDSR);
        EXPECT_EQ(foretold[n - FIRST], now) << "pixel " << n;
        // Inside a promised span the value must stay as it was; once the span is over, a new
        // promise is taken. Starting holds_until at 0 makes the first pixel ask for one.
        if (t < holds_until) {
            EXPECT_EQ(now, held) << "promised to hold at pixel " << n;
        } else {
            held = now;
            holds_until = board.read_steady_until(CDSR, 4, t);
            EXPECT_GT(holds_until, t);
        }
    }
}

TEST_F(LtdcModel, SixtyFramesASecondFromTheDerivedPixelClock)
{
    EXPECT_EQ(ltdc.frame_rate_hz(), 60.0);
    board.clock().advance_to(started + PS_PER_S);
    EXPECT_EQ(ltdc.frames(), 60U);
    board.clocks().ltdc_pixel_hz = PIXEL_HZ / 2;
    board.clocks_changed();
    EXPECT_EQ(ltdc.frame_rate_hz(), 30.0);
    // Half the clock gives 30 more frames in this second, and the count goes on from 60.
    board.clock().advance(PS_PER_S);
    EXPECT_EQ(ltdc.frames(), 90U);
}

TEST_F(LtdcModel, ComposesBackgroundAndAnRgb565LayerWindow)
{
    constexpr uint32_t BUFFER = 0x240B0000;
    uint16_t* pixels = reinterpret_cast<uint16_t*>(board.memory(BUFFER, 100 * 50 * 2));
    for (unsigned i = 0; i < 100 * 50; ++i) {
        pixels[i] = 0xF800;  // red
    }
    pixels[0] = 0x07E0;                                                             // green at the window's corner
    board.write(LTDC + 0x2C, 4, 0x000000FF);                                        // blue background
    // Window positions count from the start of the line, so x 10 is 60 + 10 + 1 = 71 and x 109 is
    // 170.
    board.write(LTDC + 0x84 + 0x04, 4, ((60U + 10 + 100) << 16) | (60U + 10 + 1));  // x 10..109
    board.write(LTDC + 0x84 + 0x08, 4, ((7U + 20 + 50) << 16) | (7U + 20 + 1));     // y 20..69
    board.write(LTDC + 0x84 + 0x10, 4, 2);
    board.write(LTDC + 0x84 + 0x28, 4, BUFFER);
    // The pitch is 100 pixels * 2 bytes = 200; the low half holds the line length plus 7.
    board.write(LTDC + 0x84 + 0x2C, 4, (200U << 16) | 207U);
    board.write(LTDC + 0x84 + 0x30, 4, 50);
    board.write(LTDC + 0x84, 4, 1);
    board.write(LTDC + 0x24, 4, 1);
    const vboard::Picture p = ltdc.compose();
    EXPECT_EQ(p.at(0, 0), 0x0000FFU);
    EXPECT_EQ(p.at(10, 20), 0x00FF00U);
    EXPECT_EQ(p.at(11, 20), 0xFF0000U);
    EXPECT_EQ(p.at(109, 69), 0xFF0000U);
    EXPECT_EQ(p.at(110, 69), 0x0000FFU);
    EXPECT_EQ(p.at(109, 70), 0x0000FFU);
    // Half the constant alpha blends the layer over the background.
    board.write(LTDC + 0x84 + 0x14, 4, 0x80);
    board.write(LTDC + 0x24, 4, 1);
    // Alpha 0x80 is 128/255: red becomes 128 (0x80) and the blue behind keeps 127 (0x7F).
    EXPECT_EQ(ltdc.compose().at(11, 20), 0x80007FU);
}

}  // namespace

// Each component's top bits repeat below it, so that full scale stays full and mid-scale lands
// between the neighbours.
TEST(Rgb565Widening, RepeatsEachComponentsTopBitsBelowIt)
{
    struct Case {
        uint16_t rgb565;
        uint32_t rgb888;
    };
    // For 0x8410 the five-bit 16 widens to 128 + 4 = 0x84 and the six-bit 32 to 128 + 2 = 0x82.
    for (const Case& c : {Case{0x0000, 0x000000}, Case{0xFFFF, 0xFFFFFF}, Case{0x0801, 0x080008},
                          Case{0x8410, 0x848284}, Case{0x7BEF, 0x7B7D7B}, Case{0x07E0, 0x00FF00}}) {
        EXPECT_EQ(vboard::rgb565_to_rgb888(c.rgb565), c.rgb888) << std::hex << c.rgb565;
    }
}
