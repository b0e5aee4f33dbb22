/*
 * Exercises the SPI2 model from register writes to the frames it puts on the wire. The fixture
 * sets the kernel clock, configures and starts the block and pulls chip select low; a write to the
 * data register at 0x20 then queues a frame, and advancing virtual time shifts it out into sent().
 * Setup order matters: configuration is locked once SPE is set, and a start without SPE is
 * dropped. The SpiRules tests build their own boards to check how faulty setups are refused and
 * reported.
 */
#include <gtest/gtest.h>

#include "tests/support/peripheral_clocks.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/spi.hpp"

namespace {

using vboard::Picoseconds;
using vboard::PS_PER_S;

constexpr uint32_t SPI2 = 0x40003800;
constexpr uint64_t KERNEL_HZ = 11'000'000;

// SPI2 as the panel link sets it up: transmit-only master, 16-bit frames, kernel clock / 16.
class SpiModel : public ::testing::Test {
protected:
    SpiModel() : spi(board.get<vboard::Spi>())
    {
        support::enable_peripheral_clocks(board);
        board.clocks().spi2_kernel_hz = KERNEL_HZ;
        board.clocks_changed();
        // The low five bits hold the frame size less one, 15 for 16 bits, and the 3 in bits 28 to
        // 30 divides the kernel clock by 16.
        board.write(SPI2 + 0x08, 4, 0x3007000F);
        board.write(SPI2 + 0x0C, 4, 0x44420000);
        board.write(SPI2 + 0x00, 4, 0x00001001);
        // CSTART (bit 9) follows in a write of its own once SPE (bit 0) is set. SSI (bit 12) stays
        // high in both, or the master would count as selected and fault.
        board.write(SPI2 + 0x00, 4, 0x00001201);
        // PB12 an output, low: chip select asserted.
        board.write(0x58020418, 4, 0x10000000);
        board.write(0x58020400, 4, 0xFDFFFEBF);
    }
    uint32_t sr() { return board.read(SPI2 + 0x14, 4); }

    vboard::Board board;
    vboard::Spi& spi;
};

TEST_F(SpiModel, AFrameTakesSixteenBitPeriodsAndTxcRisesAfterIt)
{
    const Picoseconds bit = vboard::cycles_to_ps(16, KERNEL_HZ);
    EXPECT_EQ(spi.bit_period(), bit);
    EXPECT_EQ(board.read(SPI2, 4) & (1U << 9), 1U << 9) << "CSTART stays set: the transfer has no size";
    // TXC (bit 12) and TXP (bit 1) together: nothing left to send, and room in the FIFO.
    EXPECT_EQ(sr() & 0x1002, 0x1002U);
    const Picoseconds start = board.now();
    board.write(SPI2 + 0x20, 2, 0x0880);
    EXPECT_EQ(sr() & 0x1000, 0U);
    // One picosecond before the end of the sixteenth bit the frame is still on its way; it is
    // listed in sent() when it ends.
    board.clock().advance_to(start + 16 * bit - 1);
    EXPECT_EQ(sr() & 0x1000, 0U);
    EXPECT_TRUE(spi.sent().empty());
    board.clock().advance_to(start + 16 * bit);
    EXPECT_EQ(sr() & 0x1000, 0x1000U);
    ASSERT_EQ(spi.sent().size(), 1U);
    const vboard::SpiFrame& f = spi.sent()[0];
    EXPECT_EQ(f.value, 0x0880U);
    EXPECT_EQ(f.bits, 16U);
    EXPECT_EQ(f.write_width, 2U);
    EXPECT_TRUE(f.chip_select_low);
    EXPECT_EQ(f.end - f.start, 16 * bit);
    // 687.5 kHz: a word takes about 23 us on the wire.
    EXPECT_NEAR(static_cast<double>(f.end - f.start) / vboard::PS_PER_US, 23.27, 0.01);
}

// The block answers its own clock mode, from CFG2 as it stands and with each frame, for the
// four combinations of CPOL (bit 25) and CPHA (bit 24).
TEST_F(SpiModel, TheClockModeIsCfg2sPolarityAndPhase)
{
    struct Case {
        uint32_t cfg2_bits;
        bool idle_high, samples_second_edge;
        unsigned number;
    };
    for (const Case& c : {Case{0, false, false, 0}, Case{1U << 24, false, true, 1}, Case{1U << 25, true, false, 2},
                          Case{3U << 24, true, true, 3}}) {
        board.write(SPI2 + 0x00, 4, 0x00001000);  // SPE off: CFG2 may change
        // Written while SPE is clear, since the lock would discard it otherwise. CPOL counts 2 and
        // CPHA 1 in the mode number, so bit 25 alone is mode 2.
        board.write(SPI2 + 0x0C, 4, 0x44420000 | c.cfg2_bits);
        board.write(SPI2 + 0x00, 4, 0x00001001);
        board.write(SPI2 + 0x00, 4, 0x00001201);
        EXPECT_EQ(spi.clock_mode().idle_high, c.idle_high) << "mode " << c.number;
        EXPECT_EQ(spi.clock_mode().samples_second_edge, c.samples_second_edge) << "mode " << c.number;
        board.write(SPI2 + 0x20, 2, 0x0880);
        // A millisecond is far more than the 23 us a frame takes, so back() is the frame just
        // written.
        board.clock().advance(PS_PER_S / 1000);
        ASSERT_FALSE(spi.sent().empty());
        EXPECT_EQ(spi.sent().back().clock.number(), c.number);
    }
}

TEST_F(SpiModel, TheFifoTakesEveryWidthAndFramesFollowBackToBack)
{
    board.write(SPI2 + 0x20, 4, 0x22221111);  // two frames, low half first
    board.write(SPI2 + 0x20, 1, 0x33);
    board.write(SPI2 + 0x20, 1, 0x44);  // the two bytes make one frame
    board.clock().advance(PS_PER_S / 1000);
    ASSERT_EQ(spi.sent().size(), 3U);
    EXPECT_EQ(spi.sent()[0].value, 0x1111U);
    EXPECT_EQ(spi.sent()[1].value, 0x2222U);
    // No gap between queued frames: the second starts at the picosecond the first ends.
    EXPECT_EQ(spi.sent()[1].start, spi.sent()[0].end);
    // The first byte written is the low half: 0x33 then 0x44 gives 0x4433.
    EXPECT_EQ(spi.sent()[2].value, 0x4433U);
    EXPECT_EQ(spi.sent()[2].write_width, 1U);
}

TEST_F(SpiModel, TxpFallsWhenTheFifoIsFull)
{
    for (int i = 0; i < 8; ++i) {
        board.write(SPI2 + 0x20, 2, 0x1000 + i);  // the first goes straight to the shifter
    }
    EXPECT_EQ(sr() & 0x2, 0x2U);
    // No time passes between the writes, so nothing drains. One frame is in the shifter and seven
    // wait; this ninth write makes eight waiting, or 16 bytes, and the FIFO is full.
    board.write(SPI2 + 0x20, 2, 0x2000);
    EXPECT_EQ(sr() & 0x2, 0U);
}

TEST_F(SpiModel, ChipSelectHighIsWhatTheReceiverSees)
{
    // Bit 12 in the low half of BSRR raises PB12. The frame still goes out, marked as sent with
    // chip select high.
    board.write(0x58020418, 4, 0x1000);
    board.write(SPI2 + 0x20, 2, 0xABCD);
    board.clock().advance(PS_PER_S / 1000);
    ASSERT_EQ(spi.sent().size(), 1U);
    EXPECT_FALSE(spi.sent()[0].chip_select_low);
}

TEST_F(SpiModel, ConfigurationIsLockedWhileEnabledAndResetRestoresIt)
{
    board.write(SPI2 + 0x08, 4, 0x00000007);
    EXPECT_EQ(board.read(SPI2 + 0x08, 4), 0x3007000FU);
    board.reset();
    // The reset turns the block's clock off as well, and without it the reads below would give 0.
    support::enable_clocks(board, {support::SPI2_CLOCK});
    EXPECT_EQ(board.read(SPI2 + 0x08, 4), 0x00070007U);
    EXPECT_EQ(board.read(SPI2 + 0x40, 4), 0x107U);
    EXPECT_EQ(board.read(SPI2 + 0x14, 4), 0x1002U);
}

// A master whose own software slave select is active faults as it is enabled: the chip clears
// SPE and MASTER, sets MODF, and nothing goes out.
TEST(SpiRules, AMasterSelectedByItsOwnSsiFaultsWhenEnabled)
{
    constexpr uint32_t SSI = 1U << 12, SSIOP = 1U << 28, MASTER = 1U << 22, SPE = 1, MODF = 1U << 9;
    const struct {
        const char* what;
        uint32_t cfg2, cr1;
        bool faults;
    } cases[] = {
        {"SSI high, active low", 0x44420000, SSI | SPE, false},
        {"SSI low, active low", 0x44420000, SPE, true},
        {"SSI high, active high", 0x44420000 | SSIOP, SSI | SPE, true},
        {"SSI low, active high", 0x44420000 | SSIOP, SPE, false},
        {"slave select from the pin", 0x40420000, SPE, false},
    };
    for (const auto& c : cases) {
        // A new board for each case starts with no reports and no rule already told, which the
        // exact count below relies on.
        vboard::Board board;
        support::enable_peripheral_clocks(board);
        board.clocks().spi2_kernel_hz = KERNEL_HZ;
        board.clocks_changed();
        board.write(SPI2 + 0x08, 4, 0x3007000F);
        board.write(SPI2 + 0x0C, 4, c.cfg2);
        // Sets SSI to its final level before SPE, so the fault check at enabling sees the intended
        // level.
        board.write(SPI2 + 0x00, 4, c.cr1 & ~SPE);
        board.write(SPI2 + 0x00, 4, c.cr1);
        board.write(SPI2 + 0x00, 4, c.cr1);  // once more: reported once
        EXPECT_EQ((board.read(SPI2 + 0x14, 4) & MODF) != 0, c.faults) << c.what;
        EXPECT_EQ((board.read(SPI2, 4) & SPE) == 0, c.faults) << c.what;
        EXPECT_EQ((board.read(SPI2 + 0x0C, 4) & MASTER) == 0, c.faults) << c.what;
        EXPECT_EQ(board.reports().size(), c.faults ? 1U : 0U) << c.what;
        if (c.faults) {
            EXPECT_NE(board.reports().front().find("mode fault"), std::string::npos);
            board.write(SPI2 + 0x18, 4, MODF);
            EXPECT_EQ(board.read(SPI2 + 0x14, 4) & MODF, 0U) << "MODFC clears the flag";
        }
    }
}

TEST(SpiRules, AStartOnADisabledBlockIsIgnoredAndReported)
{
    vboard::Board board;
    support::enable_peripheral_clocks(board);
    board.clocks().spi2_kernel_hz = KERNEL_HZ;
    board.clocks_changed();
    board.write(SPI2 + 0x0C, 4, 0x44420000);
    board.write(SPI2 + 0x00, 4, 0x00001200);
    board.write(SPI2 + 0x00, 4, 0x00001200);
    // SSI is kept and CSTART dropped; the second attempt adds no second report.
    EXPECT_EQ(board.read(SPI2, 4), 0x00001000U);
    ASSERT_EQ(board.reports().size(), 1U);
    EXPECT_NE(board.reports().front().find("CSTART set while SPE is clear"), std::string::npos);
    // SPE and CSTART in one write are accepted.
    board.write(SPI2 + 0x00, 4, 0x00001201);
    EXPECT_EQ(board.read(SPI2, 4), 0x00001201U);
}

}  // namespace
