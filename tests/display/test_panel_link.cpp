/*
 * Checks the SPI2 link to the display panel on a virtual board by register values, by the traced
 * order of bus accesses and by the time between them. Some tests call spi_init directly and switch
 * the SPI2 clock on themselves, except the one about the missing clock. The others go through
 * panel_link_init, which brings up pins, clock and block, before they look at the trace or send
 * words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/board/rcc.hpp"
#include "firmware/display/panel.hpp"
#include "tests/support/display_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/spi.hpp"

namespace {

using namespace expect;
using display::SpiInit;

constexpr uint32_t SPI2 = 0x40003800;
constexpr uint32_t CR1 = SPI2, CFG1 = SPI2 + 0x08, CFG2 = SPI2 + 0x0C, CRCPOLY = SPI2 + 0x40, I2SCFGR = SPI2 + 0x50,
                   TXDR = SPI2 + 0x20;
// The low half of a BSRR sets pins and the high half clears them: 0x1000 raises pin 12 and
// 0x10000000 lowers it, 0x100 raises pin 8 and 0x01000000 lowers it.
constexpr uint32_t GPIOB_BSRR = 0x58020418, GPIOD_BSRR = 0x58020C18;

// A master with 16-bit frames (15 is the width minus one) and software slave select. The parts
// 0x00020000, 0x00400000 and 0x04000000 combine to CFG2 0x04420000; 0x30000000 and 15 go into
// CFG1.
const SpiInit PANEL_LINK{0x00020000, 0x00400000, 15, 0, 0, 0x04000000, 0x30000000, 0, 0, 0};

class PanelLinkTest : public DisplayBoard {
protected:
    vboard::Spi& spi() { return board.get<vboard::Spi>(); }
    static double ms(vboard::Picoseconds ps) { return static_cast<double>(ps) / vboard::PS_PER_MS; }
    // When each write of `value` to `address` happened, in order.
    std::vector<vboard::Picoseconds> times_of(uint32_t address, uint32_t value)
    {
        std::vector<vboard::Picoseconds> out;
        for (const Access& a : writes(board.trace().accesses())) {
            if (a.address == address && a.value == value) {
                out.push_back(a.time);
            }
        }
        return out;
    }
};

TEST_F(PanelLinkTest, DefaultsAreTheResetConfiguration)
{
    // Starting from ones exposes a field the function leaves alone, since a leftover 1 matches
    // neither 0 nor 7.
    SpiInit config{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    display::spi_init_defaults(config);
    const SpiInit expected{0, 0, 7, 0, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0);
}

TEST_F(PanelLinkTest, InitOnAResetBlockWritesTheConfigurationInOrder)
{
    support::enable_clocks(board, {support::SPI2_CLOCK});
    EXPECT_EQ(display::spi_init(SPI2, PANEL_LINK), 0U);
    // In CFG1 the width goes from 7 to 15, the 7 in bits 16 to 20 stays and 0x30000000 is added.
    // SSI goes into CR1 before CFG2 makes the block a master, because a software-managed master
    // whose SSI is low raises a mode fault.
    EXPECT_TRUE(sequence_is(board.trace().accesses(), {R(CR1, 0), R(CFG1, 0x00070007), W(CFG1, 0x3007000F), R(CFG2, 0),
                                                       R(CR1, 0), W(CR1, 0x00001000), R(CFG2, 0), W(CFG2, 0x04420000),
                                                       R(CR1, 0x1000), W(CR1, 0x1000), R(I2SCFGR, 0), W(I2SCFGR, 0)}));
}

TEST_F(PanelLinkTest, InitOnAnEnabledBlockWritesNothing)
{
    support::enable_clocks(board, {support::SPI2_CLOCK});
    spi().poke(vboard::SPI_CR1, 1);
    EXPECT_EQ(display::spi_init(SPI2, PANEL_LINK), 1U);
    // CFG1 and CFG2 are write-protected while SPE is set, so the function gives up after this one
    // read of CR1.
    EXPECT_TRUE(sequence_is(board.trace().accesses(), {R(CR1, 1)}));
}

TEST_F(PanelLinkTest, SlaveSelectCrcAndDirectionCases)
{
    struct Case {
        const char* what;
        SpiInit config;
        uint32_t cfg2_before;
        uint32_t cr1, cfg1, cfg2, crcpoly;
    };
    SpiInit ssoe = PANEL_LINK;
    ssoe.ss_management = 0x24000000;
    SpiInit slave = PANEL_LINK;
    slave.master = 0;
    SpiInit crc = PANEL_LINK;
    crc.crc_enable = 0x00400000;
    crc.crc_polynomial = 0x1021;
    SpiInit wide_direction = PANEL_LINK;
    wide_direction.direction = 0xFFFFFFFF;
    // SSI, 0x1000 in CR1, is expected only for a master without SSOE and with SSIOP clear; rows
    // two to four each break one of these conditions. With direction all ones, bits 17 and 18
    // reach CFG2 and bit 11 reaches CR1, which gives 0x04460000 and 0x1800.
    const Case cases[] = {
        {"panel link", PANEL_LINK, 0, 0x1000, 0x3007000F, 0x04420000, 0x107},
        {"SSOE as well: no SSI", ssoe, 0, 0, 0x3007000F, 0x24420000, 0x107},
        {"slave: no SSI", slave, 0, 0, 0x3007000F, 0x04020000, 0x107},
        {"SSIOP set: no SSI, SSIOP kept", PANEL_LINK, 0x10000000, 0, 0x3007000F, 0x14420000, 0x107},
        {"CRC on: polynomial written", crc, 0, 0x1000, 0x3047000F, 0x04420000, 0x1021},
        {"only COMM and HDDIR taken from direction", wide_direction, 0, 0x1800, 0x3007000F, 0x04460000, 0x107},
    };
    for (const Case& c : cases) {
        // Each case needs the registers back at their reset values: the CRC row leaves 0x1021 in
        // CRCPOLY, and the row after it expects 0x107 again.
        power_up();
        support::enable_clocks(board, {support::SPI2_CLOCK});
        spi().poke(vboard::SPI_CFG2, c.cfg2_before);
        EXPECT_EQ(display::spi_init(SPI2, c.config), 0U) << c.what;
        EXPECT_EQ(spi().peek(vboard::SPI_CR1), c.cr1) << c.what;
        EXPECT_EQ(spi().peek(vboard::SPI_CFG1), c.cfg1) << c.what;
        EXPECT_EQ(spi().peek(vboard::SPI_CFG2), c.cfg2) << c.what;
        EXPECT_EQ(spi().peek(vboard::SPI_CRCPOLY), c.crcpoly) << c.what;
    }
}

TEST_F(PanelLinkTest, LinkInitSetsUpTheLinesPulsesResetAndStartsTheBlock)
{
    display::panel_link_init();
    EXPECT_EQ(spi().peek(vboard::SPI_CFG1), 0x3007000FU);
    EXPECT_EQ(spi().peek(vboard::SPI_CFG2), 0x44420000U);
    EXPECT_EQ(spi().peek(vboard::SPI_CR1), 0x00001201U);
    auto& b = *vboard::gpio_port(board, vboard::GPIOB_BASE);
    auto& d = *vboard::gpio_port(board, vboard::GPIOD_BASE);
    EXPECT_TRUE(b.driven(12) && b.level(12)) << "chip select high";
    EXPECT_TRUE(d.driven(8) && d.level(8)) << "reset released";
    for (unsigned pin : {13U, 15U}) {
        EXPECT_EQ(b.mode(pin), vboard::GPIO_MODE_ALTERNATE);
        EXPECT_EQ(b.alternate(pin), 5U);
    }
    // Each latch is high before its pin becomes an output.
    EXPECT_TRUE(contains_in_order(board.trace().accesses(), {W(GPIOB_BSRR, 0x1000), W(0x58020400, 0xFDFFFEBF),
                                                             W(GPIOD_BSRR, 0x100), W(0x58020C00, 0xFFFDFFFF)}));
    // Reset is written high twice, first to preset the latch and then to end the pulse, so the
    // pulse runs from the only low write to high[1]. The size assertions guard these indexes.
    const auto low = times_of(GPIOD_BSRR, 0x01000000);
    const auto high = times_of(GPIOD_BSRR, 0x00000100);
    ASSERT_EQ(low.size(), 1U);
    ASSERT_EQ(high.size(), 2U);
    const double pulse = ms(high[1] - low[0]);
    EXPECT_GT(pulse, 10.0);
    EXPECT_LE(pulse, 11.5);  // n + 1 ms, and the native polling step of the tick
    const auto cstart = times_of(CR1, 0x00001201);
    ASSERT_EQ(cstart.size(), 1U);
    EXPECT_GT(ms(cstart[0] - high[1]), 10.0);
    EXPECT_TRUE(spi().sent().empty());
}

// SPI2 is reset and clocked after its pins and before its configuration: the board's models
// answer an unclocked block, so only the order shows it.
TEST_F(PanelLinkTest, LinkInitResetsAndClocksSpi2BeforeConfiguringIt)
{
    constexpr uint32_t APB1LRSTR = board::rcc::APB1LRSTR.address, APB1LENR = board::rcc::APB1LENR.address,
                       SPI2EN = 1U << 14;
    display::panel_link_init();
    EXPECT_TRUE(reset_and_clocked_between_pins_and_block(board.trace().accesses(), APB1LRSTR, APB1LENR, SPI2EN, SPI2,
                                                         SPI2 + 0x3FF));
}

// After the configuration, the Motorola frame format and then the slave-select output, each a
// read-modify-write of its own.
TEST_F(PanelLinkTest, LinkInitSelectsTheFrameFormatThenTheSlaveSelectOutput)
{
    display::panel_link_init();
    // Selecting the frame format changes no bit here, so it shows only as a second write of
    // 0x04420000. CR1 then gets SPE alone, because CSTART may be set only once the block is
    // enabled.
    EXPECT_TRUE(contains_in_order(board.trace().accesses(),
                                  {W(CFG2, 0x04420000), R(CFG2, 0x04420000), W(CFG2, 0x04420000), R(CFG2, 0x04420000),
                                   W(CFG2, 0x44420000), R(CR1, 0x00001000), W(CR1, 0x00001001)}));
}

// A word goes into the FIFO once there is room, as one halfword; the overrun flag is cleared
// after it and nothing waits for the wire.
TEST_F(PanelLinkTest, SendWordWaitsForRoomWritesAHalfwordAndClearsTheOverrunFlag)
{
    constexpr uint32_t SR = SPI2 + 0x14, IFCR = SPI2 + 0x18;
    constexpr uint32_t TXP_TXC = 0x00001002, OVRC = 1U << 6;
    display::panel_link_init();
    // Link init has to run first to start the block; its accesses are dropped so that the exact
    // comparison sees one word only.
    board.trace().clear();
    display::spi_send_word(0xD000);
    EXPECT_TRUE(sequence_is(board.trace().accesses(), {R(SR, TXP_TXC), W16(TXDR, 0xD000), R(IFCR, 0), W(IFCR, OVRC)}));
}

TEST_F(PanelLinkTest, CommandSequenceSendsTenFramedWordsWithTheirWaits)
{
    display::panel_link_init();
    board.trace().clear();
    display::panel_configure();
    const uint16_t words[10] = {0x0880, 0x6E80, 0x8080, 0x6800, 0xD000, 0x1B00, 0xE000, 0x6A80, 0x8000, 0x1480};
    // Milliseconds to wait after the word of the same index: the second word starts between 10 and
    // 11.5 ms after the first has ended.
    const unsigned waits[10] = {10, 0, 2, 0, 2, 0, 2, 0, 2, 0};
    const auto& sent = spi().sent();
    ASSERT_EQ(sent.size(), 10U);
    for (unsigned i = 0; i < 10; ++i) {
        EXPECT_EQ(sent[i].value, words[i]) << i;
        EXPECT_EQ(sent[i].bits, 16U);
        EXPECT_EQ(sent[i].write_width, 2U) << "TXDR as one halfword";
        EXPECT_TRUE(sent[i].chip_select_low);
        if (i > 0) {
            const double gap = ms(sent[i].start - sent[i - 1].end);
            EXPECT_GT(gap, waits[i - 1]) << "after word " << i;
            EXPECT_LT(gap, waits[i - 1] + 1.5) << "after word " << i;
        }
    }
    for (const Access& a : expect::at(board.trace().accesses(), TXDR)) {
        EXPECT_EQ(a.width, 2U);
    }
    // One chip-select period per word.
    std::vector<uint32_t> select;
    for (const Access& a : expect::at(board.trace().accesses(), GPIOB_BSRR)) {
        select.push_back(a.value);
    }
    // Two writes for each of the ten words, low at even indexes and high at odd ones; one select
    // period held over several words would give fewer.
    ASSERT_EQ(select.size(), 20U);
    for (unsigned i = 0; i < 20; ++i) {
        EXPECT_EQ(select[i], i % 2 == 0 ? 0x10000000U : 0x1000U) << i;
    }
}

TEST_F(PanelLinkTest, InitWithoutTheClockOfSpi2IsReportedOnceAndConfiguresNothing)
{
    // The result is 0 although nothing gets configured, so a caller can't learn of the missing
    // clock from it; only the board's report shows it.
    EXPECT_EQ(display::spi_init(SPI2, PANEL_LINK), 0U);
    const std::vector<std::string> expected{
        "SPI2 accessed while its clock is off (RCC APB1LENR bit 14 clear): read 0x40003800"};
    EXPECT_EQ(board.reports(), expected);
    EXPECT_EQ(spi().peek(vboard::SPI_CFG1), 0x00070007U);
    EXPECT_EQ(spi().peek(vboard::SPI_CR1), 0U);
}

}  // namespace
