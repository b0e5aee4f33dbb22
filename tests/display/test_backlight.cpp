/*
 * Checks the backlight driver through the three converter channels it uses, two on DAC1 and one on
 * DAC2. The tests call the driver on the board model, then compare register contents, recorded bus
 * accesses and the light the board reports. State is preset with poke, which leaves no entry in
 * the trace, so writes found there are the driver's. Init resets the converters, so presets meant
 * to survive go in after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/board/rcc.hpp"
#include "firmware/display/backlight.hpp"
#include "tests/support/display_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

using namespace expect;
using display::DacInit;

constexpr uint32_t DAC1 = 0x40007400, DAC2 = 0x58003400;
constexpr uint32_t CR = 0x00, DHR12R1 = 0x08, DHR12R2 = 0x14, MCR = 0x3C;
constexpr uint32_t APB1LRSTR = board::rcc::APB1LRSTR.address, APB1LENR = board::rcc::APB1LENR.address;
constexpr uint32_t APB4RSTR = board::rcc::APB4RSTR.address, APB4ENR = board::rcc::APB4ENR.address;

class BacklightTest : public DisplayBoard {
protected:
    // Enabling an enabled clock writes the same bit again, so the converters can be clocked
    // from the start.
    void clock_blocks() override
    {
        DisplayBoard::clock_blocks();
        support::enable_clocks(board, {support::DAC1_CLOCK, support::DAC2_CLOCK});
    }
    vboard::Dac& dac(uint32_t base) { return *dynamic_cast<vboard::Dac*>(board.model_at(base)); }
};

TEST_F(BacklightTest, InitLeavesThreeChannelsConfiguredAndOff)
{
    dac(DAC1).poke(CR, 0x00020002);  // trigger enables that a reset clears anyway
    display::backlight_init();
    EXPECT_EQ(dac(DAC1).peek(CR), 0U);
    EXPECT_EQ(dac(DAC2).peek(CR), 0U);
    // DAC1 has a mode field for each of its two channels, at bits 2:0 and 18:16; for DAC2 the low
    // one is enough, as one channel is used.
    EXPECT_EQ(dac(DAC1).peek(MCR) & 0x00070007, 0U);
    EXPECT_EQ(dac(DAC2).peek(MCR) & 0x7, 0U);
    auto& a = *vboard::gpio_port(board, vboard::GPIOA_BASE);
    for (unsigned pin : {4U, 5U, 6U}) {
        EXPECT_EQ(a.mode(pin), vboard::GPIO_MODE_ANALOG);
        EXPECT_EQ(a.pull(pin), 0U);
    }
    // Each block is reset, released and clocked, and its enable bit read back, before its first
    // register write. A channel then takes CR, MCR, CR, which is why DAC1 shows that triple twice
    // and DAC2 once.
    EXPECT_TRUE(
        contains_in_order(board.trace().accesses(),
                          {W(APB1LRSTR, 1U << 29), W(APB1LRSTR, 0), W(APB1LENR, 1U << 29), R(APB1LENR, 1U << 29),
                           W(DAC1 + CR, 0), W(DAC1 + MCR, 0), W(DAC1 + CR, 0), W(DAC1 + CR, 0), W(DAC1 + MCR, 0),
                           W(DAC1 + CR, 0), W(APB4RSTR, 1U << 13), W(APB4RSTR, 0), W(APB4ENR, 1U << 13),
                           R(APB4ENR, 1U << 13), W(DAC2 + CR, 0), W(DAC2 + MCR, 0), W(DAC2 + CR, 0)}));
    EXPECT_FALSE(vboard::backlight(board).on);
}

TEST_F(BacklightTest, LevelGoesIntoTheLowTwelveBitsOfAllThreeInOrder)
{
    // The old low bits 0x123 must be replaced, not merged: 3136 is 0xC40, so the first write is
    // 0xF0000C40 where a plain OR would give 0xF0000D63.
    dac(DAC1).poke(DHR12R1, 0xF0000123);
    for (uint32_t level : {3136U, 0U}) {
        board.trace().clear();
        display::backlight_set_level(level);
        const auto w = writes(board.trace().accesses());
        ASSERT_EQ(w.size(), 3U);
        EXPECT_EQ(w[0], W(DAC1 + DHR12R1, 0xF0000000 | level));
        EXPECT_EQ(w[1], W(DAC1 + DHR12R2, level));
        EXPECT_EQ(w[2], W(DAC2 + DHR12R1, level));
    }
}

TEST_F(BacklightTest, EnableSwitchesTheThreeOutputsInOrderAndTheBoardSeesTheLevel)
{
    display::backlight_init();
    display::backlight_set_level(3136);
    dac(DAC1).poke(CR, 0x00400040);  // other bits stay as they are
    struct Case {
        uint32_t on;
        uint32_t dac1_first, dac1_second, dac2;
        bool lit;
    };
    // The second case starts from what the first left behind, so their order matters. Switching on
    // goes 0x00400040, 0x00400041, 0x00410041; switching off clears bit 0 first, then bit 16.
    const Case cases[] = {{1, 0x00400041, 0x00410041, 0x1, true}, {0, 0x00410040, 0x00400040, 0x0, false}};
    for (const Case& c : cases) {
        board.trace().clear();
        display::backlight_enable(c.on);
        EXPECT_TRUE(sequence_is(writes(board.trace().accesses()),
                                {W(DAC1 + CR, c.dac1_first), W(DAC1 + CR, c.dac1_second), W(DAC2 + CR, c.dac2)}));
        const vboard::Backlight light = vboard::backlight(board);
        EXPECT_EQ(light.on, c.lit);
        // The enable call does not write the level registers, yet a light that is off reports
        // level 0.
        EXPECT_EQ(light.level, c.lit ? 3136U : 0U);
    }
}

TEST_F(BacklightTest, ChannelInitWritesOnlyItsOwnHalf)
{
    struct Case {
        const char* what;
        uint32_t block, channel;
        DacInit config;
        uint32_t cr_before, mcr_before;
        uint32_t result, cr_after, mcr_after;
    };
    // In the first case the low half 0x0F02 takes trigger 0x0C and becomes 0x0F0E, and amplitude
    // 0x300 is ignored as wave is 0; the mode field becomes 2 | 1 = 3. In the second the high half
    // is 0x0500 | 0x40 | 0x08 plus the kept bit 0x02, so 0x054A. Result 1 means refused.
    const Case cases[] = {
        {"channel 1, no wave: MAMP kept",
         DAC1,
         1,
         {0x0C, 0, 0x300, 2, 0, 1},
         0xFFFF0F02,
         0x00070007,
         0,
         0xFFFF0F0E,
         0x00070003},
        {"channel 2, wave: MAMP replaced",
         DAC1,
         2,
         {0x08, 0x40, 0x500, 0, 0, 0},
         0x0F020000,
         0x00070007,
         0,
         0x054A0000,
         0x00000007},
        {"enabled channel: left alone", DAC1, 2, {0x0C, 0, 0, 0, 0, 0}, 0x00010000, 0x7, 1, 0x00010000, 0x7},
        {"no such channel", DAC2, 3, {}, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        power_up();
        dac(c.block).poke(CR, c.cr_before);
        dac(c.block).poke(MCR, c.mcr_before);
        EXPECT_EQ(display::dac_init(c.block, c.channel, c.config), c.result) << c.what;
        EXPECT_EQ(dac(c.block).peek(CR), c.cr_after) << c.what;
        EXPECT_EQ(dac(c.block).peek(MCR), c.mcr_after) << c.what;
        if (c.result == 1) {
            EXPECT_TRUE(writes(board.trace().accesses()).empty()) << c.what;
        }
    }
    // Starting all fields at 1 makes a zero OR prove that each one was cleared.
    DacInit defaults{1, 1, 1, 1, 1, 1};
    display::dac_init_defaults(defaults);
    EXPECT_EQ(defaults.trigger | defaults.wave | defaults.wave_amplitude | defaults.output_buffer |
                  defaults.output_connection | defaults.output_mode,
              0U);
}

TEST_F(BacklightTest, APictureOfThePanelIsDarkWhileTheBacklightIsOff)
{
    display::backlight_init();
    display::backlight_set_level(3136);
    EXPECT_EQ(vboard::seen_picture(board), vboard::Picture{});
    display::backlight_enable(1);
    EXPECT_EQ(vboard::seen_picture(board), board.panel().picture());
}

}  // namespace
