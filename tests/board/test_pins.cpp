/*
 * Runs pin_init on the simulated board and checks the register accesses it makes, or the register
 * contents it leaves. The fixture switches the peripheral clocks on before each test. A table of
 * cases compares whole traces, reads included, while the other tests look at the writes and the
 * final values for several pins at once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/board/pins.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"

namespace {

using namespace expect;
using board::PinInit;

constexpr uint32_t A = board::GPIOA, B = board::GPIOB, C = board::GPIOC, D = board::GPIOD;

class PinInitTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        support::enable_peripheral_clocks(board);
    }
};

struct PinCase {
    const char* what;
    uint32_t port;
    // The cases fill this by position: pins, mode, speed, output type, pull, alternate function.
    PinInit init;
    std::vector<vboard::Access> accesses;  // the whole trace, reads and writes
};

TEST_F(PinInitTest, WritesEachFieldInOrderAndModeLast)
{
    // Mode, speed and pull take two bits per pin, the alternate function four. For PB14, speed 3
    // is shifted by 28 to 0x30000000, and AF14 is shifted by (14 - 8) * 4 = 24 in AFRH to
    // 0x0E000000. The input and analog cases also carry settings that must not show up in the
    // trace.
    const PinCase cases[] = {
        {"no pins: nothing", D, {0, 1, 0, 0, 0, 0}, {}},
        {"output PD4: speed, type, pull, mode",
         D,
         {0x0010, 1, 0, 0, 0, 0},
         {R(D + 0x08, 0), W(D + 0x08, 0), R(D + 0x04, 0), W(D + 0x04, 0), R(D + 0x0C, 0), W(D + 0x0C, 0),
          R(D + 0x00, 0xFFFFFFFF), W(D + 0x00, 0xFFFFFDFF)}},
        {"input with pull-up PA0: no speed or type",
         A,
         {0x0001, 0, 3, 1, 1, 0},
         {R(A + 0x0C, 0x64000000), W(A + 0x0C, 0x64000001), R(A + 0x00, 0xABFFFFFF), W(A + 0x00, 0xABFFFFFC)}},
        {"analog PC4: pull and mode only",
         C,
         {0x0010, 3, 0, 0, 0, 9},
         {R(C + 0x0C, 0), W(C + 0x0C, 0), R(C + 0x00, 0xFFFFFFFF), W(C + 0x00, 0xFFFFFFFF)}},
        {"alternate PB0 (AF9) lands in AFRL",
         B,
         {0x0001, 2, 0, 0, 0, 9},
         {R(B + 0x08, 0xC0), W(B + 0x08, 0xC0), R(B + 0x04, 0), W(B + 0x04, 0), R(B + 0x0C, 0x100), W(B + 0x0C, 0x100),
          R(B + 0x20, 0), W(B + 0x20, 0x9), R(B + 0x00, 0xFFFFFEBF), W(B + 0x00, 0xFFFFFEBE)}},
        {"alternate, open-drain, very high speed PB14 (AF14) lands in AFRH",
         B,
         {0x4000, 2, 3, 1, 2, 14},
         {R(B + 0x08, 0xC0), W(B + 0x08, 0x300000C0), R(B + 0x04, 0), W(B + 0x04, 0x4000), R(B + 0x0C, 0x100),
          W(B + 0x0C, 0x20000100), R(B + 0x24, 0), W(B + 0x24, 0x0E000000), R(B + 0x00, 0xFFFFFEBF),
          W(B + 0x00, 0xEFFFFEBF)}},
    };
    for (const PinCase& c : cases) {
        // Several cases share a port and expect its reset values, so each needs a fresh board. The
        // reset comes before the clocks, and the trace is cleared last to leave out the accesses
        // of this preparation.
        board.reset();
        support::enable_clocks(board, {support::GPIO_CLOCKS});
        board.trace().clear();
        EXPECT_EQ(board::pin_init(c.port, c.init), 0U) << c.what;
        EXPECT_TRUE(sequence_is(board.trace().accesses(), c.accesses)) << c.what;
    }
}

TEST_F(PinInitTest, MultiPinMaskGoesLowestPinFirstAndSetsEveryOutputType)
{
    // PB13 and PB15 as open-drain outputs.
    const PinInit init{0xA000, 1, 0, 1, 0, 0};
    board::pin_init(B, init);
    std::vector<uint32_t> addresses;
    for (const auto& w : writes(board.trace().accesses())) {
        addresses.push_back(w.address - B);
    }
    // Two full passes of speed, type, pull and mode: one pin is finished before the next is begun.
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x08, 0x04, 0x0C, 0x00, 0x08, 0x04, 0x0C, 0x00}));
    EXPECT_EQ(board.read(B + 0x04, 4), 0xA000U);
    // From the reset value 0xFFFFFEBF, bits 27:26 and 31:30 go from 3 to 1, turning each of the
    // top two digits from F to 7.
    EXPECT_EQ(board.read(B + 0x00, 4), 0x77FFFEBFU);
}

TEST_F(PinInitTest, DefaultsTurnTheWholePortIntoAnalogPinsWithoutPull)
{
    PinInit init{};
    board::pin_init_defaults(init);
    EXPECT_EQ(init.pins, 0xFFFFU);
    EXPECT_EQ(init.mode, 3U);
    EXPECT_EQ(init.speed + init.output_type + init.pull + init.alternate, 0U);
    // The port starts from the opposite of what is expected, so the final values can only come
    // from pin_init.
    board.write(A + 0x0C, 4, 0x55555555);  // pull-ups everywhere
    board.write(A + 0x00, 4, 0);           // all inputs
    board.trace().clear();
    board::pin_init(A, init);
    EXPECT_EQ(board.read(A + 0x00, 4), 0xFFFFFFFFU);
    EXPECT_EQ(board.read(A + 0x0C, 4), 0U);
    EXPECT_EQ(writes(board.trace().accesses()).size(), 32U);  // pull and mode, for each of 16 pins
}

}  // namespace
