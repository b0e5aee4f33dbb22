/*
 * Checks the start of the LCD-TFT controller: pins routed, block reset and clocked, timing,
 * background and blending written, controller enabled, registers reloaded. One call,
 * lcd_controller_init, does all of this, and the tests look at the final state of the port and
 * controller models and at the order of accesses in the trace. Values preset in the middle of that
 * call show which bits the firmware keeps. The status read for vertical sync is tested on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "firmware/board/rcc.hpp"
#include "firmware/display/lcd.hpp"
#include "tests/support/display_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"

namespace {

using namespace expect;

constexpr uint32_t LTDC = 0x50001000;
constexpr uint32_t GCR = LTDC + 0x18, SRCR = LTDC + 0x24, CDSR = LTDC + 0x48;

struct PinEntry {
    uint32_t port;
    unsigned pin;
    uint32_t alternate;
};
constexpr uint32_t A = 0x58020000, B = 0x58020400, C = 0x58020800, D = 0x58020C00, E = 0x58021000;
// Port, pin and alternate function in the order of display::LCD_PINS; the tests use one index for
// both tables, so the two must change together.
const PinEntry EXPECTED_PINS[22] = {
    {B, 14, 14}, {E, 13, 14}, {C, 6, 14},  {A, 7, 14}, {C, 10, 14}, {B, 0, 9},   {A, 11, 14}, {A, 9, 14},
    {A, 8, 14},  {E, 15, 14}, {C, 0, 11},  {C, 9, 10}, {B, 10, 14}, {B, 11, 14}, {C, 7, 14},  {D, 3, 14},
    {D, 6, 14},  {D, 10, 14}, {A, 10, 12}, {B, 5, 11}, {B, 8, 14},  {D, 2, 9},
};

class LcdTest : public DisplayBoard {
protected:
    vboard::Ltdc& ltdc() { return board.get<vboard::Ltdc>(); }
    vboard::GpioPort& port(uint32_t base) { return *vboard::gpio_port(board, base); }
};

TEST_F(LcdTest, RoutesTheTwentyTwoPinsOneCallEachInTableOrder)
{
    display::lcd_controller_init();
    std::vector<std::pair<uint32_t, uint32_t>> mode_writes;  // port, the pin that became alternate
    // The mode register is at offset 0 of a port, so a write whose address equals the port's base
    // is a mode write, and each pin's set-up makes one.
    for (const Access& a : writes(board.trace().accesses())) {
        for (uint32_t base : {A, B, C, D, E}) {
            if (a.address == base) {
                mode_writes.emplace_back(base, a.value);
            }
        }
    }
    ASSERT_EQ(mode_writes.size(), 22U);
    for (unsigned i = 0; i < 22; ++i) {
        const PinEntry& e = EXPECTED_PINS[i];
        EXPECT_EQ(mode_writes[i].first, e.port) << "call " << i + 1;
        // There are two mode bits per pin: for PB14 the value is shifted right by 28 and must
        // leave 2, alternate function.
        EXPECT_EQ((mode_writes[i].second >> (2 * e.pin)) & 3U, 2U) << "call " << i + 1;
        vboard::GpioPort& p = port(e.port);
        EXPECT_EQ(p.alternate(e.pin), e.alternate) << "call " << i + 1;
        EXPECT_EQ(p.pull(e.pin), 0U);
        EXPECT_EQ((p.peek(vboard::GPIO_OSPEEDR) >> (2 * e.pin)) & 3U, 0U);
        EXPECT_EQ((p.peek(vboard::GPIO_OTYPER) >> e.pin) & 1U, 0U);
    }
    for (unsigned i = 0; i < 22; ++i) {
        EXPECT_EQ(display::LCD_PINS[i].pins, 1U << EXPECTED_PINS[i].pin) << "a single pin per entry";
    }
}

TEST_F(LcdTest, ProgramsTimingPolaritiesBackgroundAndBlendingDefaults)
{
    display::lcd_controller_init();
    struct Value {
        uint32_t offset;
        uint32_t expected;
    };
    // Timing values are running totals less one. Horizontally 9, 60, 380 and 394 mean a sync of
    // 10, a back porch of 51, 320 visible and 14 after; vertically 1, 7, 247 and 255 mean 2, 6,
    // 240 and 8. Layer 2's registers repeat layer 1's at an offset of 0x80.
    const Value values[] =
        {
            {0x08, 0x00090001}, {0x0C, 0x003C0007}, {0x10, 0x017C00F7}, {0x14, 0x018A00FF},
            {0x18, 0x10002221},  // PCPOL, LTDCEN; the read-only dither widths as they were
            {0x2C, 0},          {0x98, 0xFF},       {0x9C, 0},          {0xA0, 0x607},
            {0x118, 0xFF},      {0x11C, 0},         {0x120, 0x607},
        };
    for (const Value& v : values) {
        EXPECT_EQ(ltdc().peek(v.offset), v.expected) << std::hex << v.offset;
    }
    const auto ltdc_writes = writes(board.trace().within(LTDC, LTDC + 0xFFF));
    ASSERT_GE(ltdc_writes.size(), 2U);
    // The controller is enabled after the rest is programmed, and the reload that puts the layer
    // defaults into use comes last.
    EXPECT_EQ(ltdc_writes[ltdc_writes.size() - 2], W(GCR, 0x10002221));
    EXPECT_EQ(ltdc_writes.back(), W(SRCR, 1));
    EXPECT_TRUE(ltdc().enabled());
    // Layer 1's defaults go in before layer 2's, each DCCR, CACR, BFCR.
    EXPECT_TRUE(contains_in_order(ltdc_writes, {W(LTDC + 0x9C, 0), W(LTDC + 0x98, 0xFF), W(LTDC + 0xA0, 0x607),
                                                W(LTDC + 0x11C, 0), W(LTDC + 0x118, 0xFF), W(LTDC + 0x120, 0x607)}));
}

// The controller is reset and clocked once its pins are routed, and before any of its registers
// is touched: the board's models answer an unclocked block, so only the order shows it.
TEST_F(LcdTest, ResetsAndClocksTheControllerBetweenItsPinsAndItsRegisters)
{
    constexpr uint32_t APB3RSTR = board::rcc::APB3RSTR.address, APB3ENR = board::rcc::APB3ENR.address, LTDCEN = 1U << 3;
    display::lcd_controller_init();
    EXPECT_TRUE(reset_and_clocked_between_pins_and_block(board.trace().accesses(), APB3RSTR, APB3ENR, LTDCEN, LTDC,
                                                         LTDC + 0xFFF));
}

// Bits the controller's reset leaves at 0 cannot show that they are kept; set them the moment
// the reset is over, and look at what the firmware writes back.
TEST_F(LcdTest, ReadModifyWritesKeepTheOtherBits)
{
    struct Preset {
        uint32_t offset;
        uint32_t bits;
    };
    // In the register at 0x18, bits 31:29 are ones the firmware must clear and bit 16 is one it
    // must keep, so 0xE0010000 tests both.
    const Preset presets[] = {{0x08, 0xF000F800}, {0x0C, 0xF000F800}, {0x10, 0xF000F800}, {0x14, 0xF000F800},
                              {0x18, 0xE0010000}, {0x2C, 0xAB000000}, {0x98, 0x100},      {0xA0, 0x00F0F0F0}};
    bool preset_done = false;
    // The callback looks at the clock-enable bit every half microsecond of board time and
    // reschedules itself until the presets are in. It captures itself and the flag by reference,
    // so both must outlive the last scheduled run.
    std::function<void()> watch = [&] {
        const vboard::Peripheral& rcc = *board.model_at(board::rcc::BASE);
        if (!preset_done && (rcc.peek(0x144) & (1U << 3)) != 0) {  // APB3ENR.LTDCEN: reset over
            for (const Preset& p : presets) {
                ltdc().poke(p.offset, ltdc().peek(p.offset) | p.bits);
            }
            preset_done = true;
        }
        if (!preset_done) {
            board.clock().schedule_at(board.now() + vboard::PS_PER_US / 2, watch);
        }
    };
    board.trace().set_enabled(false);
    watch();
    board.trace().set_enabled(true);
    display::lcd_controller_init();
    ASSERT_TRUE(preset_done);
    EXPECT_EQ(ltdc().peek(0x08), 0xF009F801U);
    EXPECT_EQ(ltdc().peek(0x14), 0xF18AF8FFU);
    EXPECT_EQ(ltdc().peek(0x18), 0x10012221U) << "31:28 end as 0001; DEN and the rest kept";
    EXPECT_EQ(ltdc().peek(0x2C), 0xAB000000U);
    EXPECT_EQ(ltdc().peek(0x98), 0x1FFU);
    EXPECT_EQ(ltdc().peek(0xA0), 0x00F0F6F7U);
}

TEST_F(LcdTest, VsyncActiveIsBitTwoOfTheStatus)
{
    // 0xF and 0xB differ in bit 2 alone, and the answer is 1, not the bit's own value 4.
    const std::pair<uint32_t, uint32_t> cases[] = {{0x4, 1}, {0xF, 1}, {0x0, 0}, {0xB, 0}};
    // The controller's init is not called here, so the test switches the block's clock on itself.
    support::enable_clocks(board, {support::LTDC_CLOCK});
    for (const auto& [cdsr, expected] : cases) {
        ltdc().poke(0x48, cdsr);  // a stopped controller shows its stored status
        board.trace().clear();
        EXPECT_EQ(display::vsync_active(), expected) << cdsr;
        EXPECT_TRUE(sequence_is(board.trace().accesses(), {R(CDSR, cdsr)}));
    }
}

}  // namespace
