/*
 * Checks what level a GPIO line takes from its mode, output type, pull, output latch and outside
 * drive, and who gets told about it. Most of the work is on PB12: set_up writes the port registers
 * over the bus, drive() plays the outside world, and line() gives the resulting level, which the
 * input register must agree with. The last test turns to button inputs on port C and the report
 * made when a floating one is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peripheral_clocks.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace {

using vboard::ExternalDrive;
using vboard::PinLevel;

constexpr uint32_t PORT = vboard::GPIOB_BASE;
constexpr unsigned PIN = 12;
constexpr uint32_t INPUT = 0, OUTPUT = 1, ALTERNATE = 2, ANALOG = 3;
constexpr uint32_t NO_PULL = 0, PULL_UP = 1, PULL_DOWN = 2;

class PinDrive : public ::testing::Test {
protected:
    PinDrive() { support::enable_peripheral_clocks(board); }
    vboard::GpioPort& port_b() { return *vboard::gpio_port(board, PORT); }
    // Replaces one pin's two-bit field by read-modify-write, leaving the other pins as they are.
    // For pin 12 the field is bits 24 and 25; value must be 0 to 3, or it would spill into pin
    // 13's field.
    void field2(uint32_t offset, uint32_t value)
    {
        const uint32_t address = PORT + offset;
        board.write(address, 4, (board.read(address, 4) & ~(3U << (2 * PIN))) | (value << (2 * PIN)));
    }
    void set_up(uint32_t mode, bool open_drain, uint32_t pull, bool latch_high)
    {
        // BSRR sets a latch bit from its low half and clears it from its high half, so pin 12 goes
        // low through bit 28.
        board.write(PORT + vboard::GPIO_BSRR, 4, latch_high ? 1U << PIN : 1U << (PIN + 16));
        board.write(PORT + vboard::GPIO_OTYPER, 4, open_drain ? 1U << PIN : 0U);
        field2(vboard::GPIO_PUPDR, pull);
        // The mode goes last, so a pin turning into an output already has its latch, type and pull
        // in place.
        field2(vboard::GPIO_MODER, mode);
    }
    vboard::Board board;
};

TEST_F(PinDrive, APinDrivesAsItsModeOutputTypeAndPullMakeIt)
{
    struct Case {
        const char* what;
        uint32_t mode;
        bool open_drain;
        uint32_t pull;
        ExternalDrive outside;
        bool latch_high;
        PinLevel line;
    };
    // The input rows give the latch the value opposite to the expected level or leave the line
    // floating, which shows that the latch does not reach an input's line.
    const Case cases[] = {
        {"push-pull output high", OUTPUT, false, NO_PULL, ExternalDrive::none, true, PinLevel::high},
        {"push-pull output low", OUTPUT, false, NO_PULL, ExternalDrive::none, false, PinLevel::low},
        {"open-drain output low drives low", OUTPUT, true, PULL_UP, ExternalDrive::none, false, PinLevel::low},
        {"open-drain output high floats", OUTPUT, true, NO_PULL, ExternalDrive::none, true, PinLevel::floating},
        {"open-drain output high takes its pull-up", OUTPUT, true, PULL_UP, ExternalDrive::none, true, PinLevel::high},
        {"open-drain output high takes its pull-down", OUTPUT, true, PULL_DOWN, ExternalDrive::none, true,
         PinLevel::low},
        {"open-drain output high takes the outside drive", OUTPUT, true, PULL_UP, ExternalDrive::low, true,
         PinLevel::low},
        {"input without pull floats", INPUT, false, NO_PULL, ExternalDrive::none, true, PinLevel::floating},
        {"input with pull-up", INPUT, false, PULL_UP, ExternalDrive::none, false, PinLevel::high},
        {"analog: the pull is cut off", ANALOG, false, PULL_UP, ExternalDrive::none, true, PinLevel::floating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outside drive stays on the port between cases, so each case sets it anew, with none
        // to let go.
        port_b().drive(PIN, c.outside);
        set_up(c.mode, c.open_drain, c.pull, c.latch_high);
        EXPECT_EQ(port_b().line(PIN), c.line);
        EXPECT_EQ(((board.read(PORT + vboard::GPIO_IDR, 4) >> PIN) & 1U) != 0, c.line == PinLevel::high)
            << "IDR reads the line; a floating one reads low";
    }
}

TEST_F(PinDrive, AnAlternateFunctionPinPutsOutThePeripheralsSignalThroughItsDriver)
{
    struct Case {
        bool open_drain;
        uint32_t pull;
        PinLevel high, low;
    };
    const Case cases[] = {
        {false, NO_PULL, PinLevel::high, PinLevel::low},
        {true, NO_PULL, PinLevel::floating, PinLevel::low},
        {true, PULL_UP, PinLevel::high, PinLevel::low},
        {true, PULL_DOWN, PinLevel::low, PinLevel::low},
    };
    for (const Case& c : cases) {
        // The latch is low throughout, so a high line can come just from the signal passed to
        // line() or from the pull-up.
        set_up(ALTERNATE, c.open_drain, c.pull, false);
        EXPECT_EQ(port_b().line(PIN, true), c.high) << c.open_drain << c.pull;
        // A low signal is driven low in both output types; a high one is driven by push-pull
        // alone, and open-drain leaves the line to its pull.
        EXPECT_EQ(port_b().line(PIN, false), c.low) << c.open_drain << c.pull;
    }
}

TEST_F(PinDrive, ListenersHearEveryChangeOfTheLineWhateverRegisterMadeIt)
{
    std::vector<PinLevel> heard;
    // Captures heard by reference, so heard has to outlive every pin change that follows.
    port_b().on_output_change([&](unsigned pin, bool, PinLevel line) {
        if (pin == PIN) {
            heard.push_back(line);
        }
    });
    set_up(OUTPUT, false, NO_PULL, true);                        // high
    board.write(PORT + vboard::GPIO_OTYPER, 4, 1U << PIN);       // open-drain: floats
    field2(vboard::GPIO_PUPDR, PULL_DOWN);                       // pulled low
    // The outside drive beats the pull-down, and the open-drain output is off because its latch is
    // still high.
    port_b().drive(PIN, ExternalDrive::high);                    // driven from outside
    board.write(PORT + vboard::GPIO_BSRR, 4, 1U << (PIN + 16));  // latch low: the chip wins
    const std::vector<PinLevel> expected{PinLevel::high, PinLevel::floating, PinLevel::low, PinLevel::high,
                                         PinLevel::low};
    // Also keeps the iterator arithmetic below inside the vector, which needs at least five
    // entries.
    ASSERT_GE(heard.size(), expected.size());
    // Compares just the last five, so notices from the steps inside set_up may come before them.
    EXPECT_EQ(std::vector<PinLevel>(heard.end() - static_cast<long>(expected.size()), heard.end()), expected);
}

// A button's input (PC1, RECOLOUR) reads noise while released and without its pull-up; told once
// per pin until reset. A pressed button drives the line; an unwired input is nobody's concern.
TEST_F(PinDrive, AButtonInputReadWhileFloatingIsToldOncePerPinUntilReset)
{
    constexpr uint32_t GPIOC = vboard::GPIOC_BASE, PC1_MODER = 3U << 2, PC1_PUPDR = 3U << 2, PC2_MODER = 3U << 4;
    struct Case {
        const char* what;
        uint32_t pupdr;  // PC1's pull
        bool pressed;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"pull-up, released", 1U << 2, false, {}},
        {"no pull, pressed", 0, true, {}},
        {"no pull, released", 0, false, {"PC1 read while floating"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset returns the port and the clock enables to their reset state, so the clocks
        // must be enabled again before port C is written.
        board.reset();
        support::enable_peripheral_clocks(board);
        // Reports may remain from earlier, so only those added after this count are compared.
        const std::size_t before = board.reports().size();
        // PC1 and the unwired PC2 inputs; PC1 with the case's pull.
        board.write(GPIOC + vboard::GPIO_PUPDR, 4, (board.read(GPIOC + vboard::GPIO_PUPDR, 4) & ~PC1_PUPDR) | c.pupdr);
        // Mode 0 is input, so clearing both fields is enough. PC2 floats as well, yet must add no
        // report because nothing is wired to it.
        board.write(GPIOC + vboard::GPIO_MODER, 4,
                    board.read(GPIOC + vboard::GPIO_MODER, 4) & ~(PC1_MODER | PC2_MODER));
        (c.pressed ? vboard::press : vboard::release)(board, vboard::Button::RECOLOUR);
        board.read(GPIOC + vboard::GPIO_IDR, 4);
        // The second read must not repeat the report.
        board.read(GPIOC + vboard::GPIO_IDR, 4);
        EXPECT_EQ(std::vector<std::string>(board.reports().begin() + static_cast<std::ptrdiff_t>(before),
                                           board.reports().end()),
                  c.lines);
    }
    vboard::release(board, vboard::Button::RECOLOUR);
}

}  // namespace
