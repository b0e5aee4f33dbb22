/*
 * Tests the board's bus, its virtual clock and its answer to whether a read can ever change. The
 * bus tests share a fixture that puts a small example block at 0x40010000 and switches tracing on,
 * and gtest builds a new fixture for each test, so nothing carries over. The clock tests need no
 * board, and the last test builds a new board for each row of its table.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/trace_expect.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace {

using namespace expect;

// A tiny block for the tests: a plain register, a read-only status, a command register that
// sets the status, and a register that accepts halfwords.
class ExampleBlock : public vboard::Peripheral {
public:
    // The block covers 0x40010000 to 0x400103FF, so 0x40010400 is the first address that no longer
    // belongs to it.
    ExampleBlock() : Peripheral("EXAMPLE", {0x40010000, 0x400})
    {
        define("DATA", 0x00, 0x00001234);
        // The last argument is the mask of bits a bus write can change: writing 0xFFFFFFFF leaves
        // 0xFF.
        define("CONFIG", 0x04, 0, 0x000000FF);
        define_read_only("STATUS", 0x08, 0);
        // The hook sets STATUS with poke, since a bus write to that register faults. Bit 0 of the
        // written value triggers it; other values leave STATUS alone.
        define("COMMAND", 0x0C, 0).on_write = [this](uint32_t, uint32_t now, uint32_t) {
            if (now & 1U) {
                poke(0x08, 1);
            }
        };
        // Allows halfwords besides words; DATA, defined without a width list, refuses a halfword.
        define("TX", 0x10, 0, 0xFFFFFFFF, vboard::W16 | vboard::W32);
    }
};

class BoardCore : public ::testing::Test {
protected:
    // `board` must stay declared before `block`: members are initialised in declaration order, and
    // `block` is bound to the model that the board has just taken over.
    BoardCore() : block(board.add(std::make_unique<ExampleBlock>())) { board.trace().set_enabled(true); }
    vboard::Board board;
    ExampleBlock& block;
};

TEST_F(BoardCore, RamKeepsWhatIsStoredAtEveryWidth)
{
    board.write(0x24000000, 4, 0x11223344);
    board.write(0x20000004, 2, 0xBEEF);
    board.write(0x2401FFFF, 1, 0x5A);
    EXPECT_EQ(board.read(0x24000000, 4), 0x11223344U);
    EXPECT_EQ(board.read(0x24000001, 1), 0x33U);  // little-endian
    EXPECT_EQ(board.read(0x20000004, 2), 0xBEEFU);
    EXPECT_EQ(board.read(0x2401FFFF, 1), 0x5AU);
}

TEST_F(BoardCore, UnclaimedAddressesAreBusFaultsNamingTheAddress)
{
    // Among these are 0x40010400, just past the example block, and 0x24100000, just past the RAM.
    // The word written at 0x240FFFFE below has two bytes on each side of that second limit.
    const uint32_t unclaimed[] = {0x00000000, 0x24100000, 0x20020000, 0x40010400, 0xE000E000};
    for (uint32_t address : unclaimed) {
        try {
            board.read(address, 4);
            ADD_FAILURE() << "no fault at " << std::hex << address;
        } catch (const vboard::BusFault& fault) {
            EXPECT_EQ(fault.address, address);
            EXPECT_FALSE(fault.write);
        }
    }
    // Across the end of RAM, a word is not memory either.
    EXPECT_THROW(board.write(0x240FFFFE, 4, 0), vboard::BusFault);
}

TEST_F(BoardCore, ModelsRefuseWhatTheyCannotAccept)
{
    EXPECT_THROW(board.read(0x40010020, 4), vboard::BusFault);      // no register there
    EXPECT_THROW(board.write(0x40010008, 4, 1), vboard::BusFault);  // read-only
    EXPECT_THROW(board.write(0x40010000, 2, 1), vboard::BusFault);  // halfword to a word register
    EXPECT_NO_THROW(board.write(0x40010010, 2, 0xABCD));            // halfwords accepted here
    // peek takes an offset within the block, not a bus address.
    EXPECT_EQ(block.peek(0x10), 0xABCDU);
}

TEST_F(BoardCore, WritesKeepTheBitsSoftwareCannotChangeAndRunTheirBehaviour)
{
    board.write(0x40010004, 4, 0xFFFFFFFF);
    EXPECT_EQ(board.read(0x40010004, 4), 0xFFU);
    EXPECT_EQ(board.read(0x40010008, 4), 0U);
    // Bit 0 of COMMAND runs the block's hook, which raises STATUS from 0 to 1; the reset below
    // must bring it back to 0.
    board.write(0x4001000C, 4, 1);
    EXPECT_EQ(board.read(0x40010008, 4), 1U);
    board.reset();
    EXPECT_EQ(board.read(0x40010000, 4), 0x1234U);
    EXPECT_EQ(board.read(0x40010008, 4), 0U);
}

TEST_F(BoardCore, ResetKeepsRam)
{
    board.write(0x24000100, 4, 0xCAFEF00D);
    board.reset();
    EXPECT_EQ(board.read(0x24000100, 4), 0xCAFEF00DU);
    EXPECT_EQ(board.reset_count(), 1U);
}

TEST_F(BoardCore, TraceRecordsEveryAccessInOrder)
{
    board.write(0x40010000, 4, 7);
    board.read(0x40010000, 4);
    board.write(0x40010010, 2, 0x55);
    board.core_operation(vboard::AccessKind::barrier_dsb);
    EXPECT_TRUE(
        sequence_is(board.trace().accesses(), {W(0x40010000, 7), R(0x40010000, 7), W16(0x40010010, 0x55), DSB()}));
    // A deliberate mismatch: #0 agrees and #1 holds 7 where 8 is expected. The trace is also two
    // accesses longer, but the differing value is found before the lengths are compared.
    const auto mismatch = sequence_is(board.trace().accesses(), {W(0x40010000, 7), R(0x40010000, 8)});
    EXPECT_FALSE(mismatch);
    EXPECT_NE(std::string(mismatch.message()).find("access #1"), std::string::npos) << mismatch.message();
}

TEST(VirtualClock, RunsEventsInTimeOrderThenSchedulingOrder)
{
    vboard::VirtualClock clock;
    std::vector<int> order;
    clock.schedule_at(300, [&] { order.push_back(3); });
    clock.schedule_at(100, [&] { order.push_back(1); });
    clock.schedule_at(100, [&] { order.push_back(2); });
    // Falls before the 250 the clock is advanced to, so 99 would show up in `order` if cancelling
    // did not work.
    const auto dropped = clock.schedule_at(200, [&] { order.push_back(99); });
    clock.cancel(dropped);
    clock.advance_to(250);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The clock stops at the requested time, not at the last event it ran, so a further 50 reaches
    // exactly 300 and the event due then runs.
    EXPECT_EQ(clock.now(), 250U);
    clock.advance(50);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualClock, ConvertsCyclesExactly)
{
    EXPECT_EQ(vboard::cycles_to_ps(88'000, 88'000'000), vboard::PS_PER_MS);
    EXPECT_EQ(vboard::ps_to_cycles(vboard::PS_PER_S, 6'067'200), 6'067'200U);
    // 6,067,200 / 60 is 101,120 cycles, or 395 * 256. A sixtieth of a second is not a whole number
    // of picoseconds, so the integer division drops a fraction and the conversion, rounding down,
    // gives 101,119.
    EXPECT_EQ(vboard::ps_to_cycles(vboard::PS_PER_S / 60, 6'067'200), 395U * 256U - 1U);  // just short of a frame
}

}  // namespace

namespace {

constexpr uint32_t RCC_CR = vboard::RCC_BASE + vboard::RCC_CR, RCC_AHB4ENR = vboard::RCC_BASE + vboard::RCC_AHB4ENR,
                   GPIOC_IDR = vboard::GPIOC_BASE + vboard::GPIO_IDR;
constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014;
constexpr uint32_t CR_HSEON = 1U << 16U, GPIOC_EN = 1U << 2U, SYSTICK_ON = 5;

// A read that could never change: what a stall waits on.
TEST(BoardStall, AReadNeverChangesOnlyWhileNothingOnOrOffTheBoardCouldChangeIt)
{
    // The same register gives different answers depending on what else is going on: a starting
    // oscillator or a counting SysTick makes it false, while an event from schedule_outside_at
    // does not. An address without a register also gives false.
    const struct {
        const char* what;
        void (*set_up)(vboard::Board&);
        uint32_t address;
        bool never_changes;
    } cases[] = {
        {"RCC CR with nothing starting", [](vboard::Board&) {}, RCC_CR, true},
        {"RCC CR while HSE starts", [](vboard::Board& b) { b.write(RCC_CR, 4, b.read(RCC_CR, 4) | CR_HSEON); }, RCC_CR,
         false},
        {"RCC CR while SysTick counts",
         [](vboard::Board& b) {
             // The reload value goes in before the counter is enabled, so that it has something to
             // count from.
             b.write(SYST_RVR, 4, 0xFFFF);
             b.write(SYST_CSR, 4, SYSTICK_ON);
         },
         RCC_CR, false},
        {"RCC CR with an event of a script pending",
         [](vboard::Board& b) { b.clock().schedule_outside_at(vboard::PS_PER_MS, [] {}); }, RCC_CR, true},
        {"a button's pin", [](vboard::Board& b) { b.write(RCC_AHB4ENR, 4, GPIOC_EN); }, GPIOC_IDR, false},
        {"no register", [](vboard::Board&) {}, 0x40000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each row, so that an oscillator or timer started by one row cannot
        // change the answer for the next.
        vboard::Board board;
        c.set_up(board);
        EXPECT_EQ(board.read_never_changes(c.address, 4), c.never_changes);
    }
    vboard::Board board;
    EXPECT_EQ(board.register_name(RCC_CR), "RCC CR");
}

}  // namespace
