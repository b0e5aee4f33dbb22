/*
 * Presses and releases simulated buttons and checks the mask that the firmware reads, the set-up
 * of the ten pins and the cache between samples. A test controls time by setting the tick count
 * directly. While the tick isn't running, each read goes to the pins; once it runs, a read less
 * than ten milliseconds after the last sample returns the cached mask.
 */
#include <gtest/gtest.h>

#include "firmware/board/buttons.hpp"
#include "firmware/board/gpio.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/off_chip/buttons.hpp"

namespace {

using namespace expect;
using vboard::Button;

class ButtonsTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        support::enable_peripheral_clocks(board);
        board::buttons_init();
        board.trace().clear();
    }
    // The timebase as if running at `now`; no interrupt moves it in these tests.
    static void tick_at(uint32_t now)
    {
        board::tick_running = 1;
        board::tick_ms = now;
    }
};

TEST_F(ButtonsTest, EachButtonHasItsBit)
{
    const struct {
        Button button;
        board::ButtonMask bit;
    } wiring[] = {
        {Button::EXIT, board::BUTTON_EXIT},       {Button::RECOLOUR, board::BUTTON_RECOLOUR},
        {Button::AUX1, board::BUTTON_AUX1},       {Button::AUX2, board::BUTTON_AUX2},
        {Button::LEFT, board::BUTTON_LEFT},       {Button::RIGHT, board::BUTTON_RIGHT},
        {Button::UP, board::BUTTON_UP},           {Button::DOWN, board::BUTTON_DOWN},
        {Button::ZOOM_IN, board::BUTTON_ZOOM_IN}, {Button::ZOOM_OUT, board::BUTTON_ZOOM_OUT},
    };
    // The tick isn't running here, so the reads that follow aren't held back by the cache.
    EXPECT_EQ(board::buttons_read(), 0U);  // pull-ups hold every free input high
    for (const auto& w : wiring) {
        vboard::press(board, w.button);
        EXPECT_EQ(board::buttons_read(), w.bit);
        vboard::release(board, w.button);
    }
    // All ten are held together, which shows that the bits are distinct and combine to the full
    // ten-bit mask.
    for (const auto& w : wiring) {
        vboard::press(board, w.button);
    }
    EXPECT_EQ(board::buttons_read(), 0x3FFU);
}

TEST_F(ButtonsTest, InitMakesTheTenPinsInputsWithPullUpsInTableOrder)
{
    // Starts again with only the port clocks on, and with the trace emptied so that the write
    // count covers the init alone.
    board.reset();
    support::enable_clocks(board, {support::GPIO_CLOCKS});
    board.trace().clear();
    board::buttons_init();
    std::vector<uint32_t> mode_writes;
    for (const auto& w : writes(board.trace().accesses())) {
        // MODER is at offset 0 of its port. Clearing the low ten bits of the address leaves the
        // port base, so the list shows which port each pin belongs to.
        if ((w.address & 0xFFU) == 0x00) {
            mode_writes.push_back(w.address & ~0x3FFU);
        }
    }
    EXPECT_EQ(mode_writes,
              (std::vector<uint32_t>{board::GPIOA, board::GPIOC, board::GPIOC, board::GPIOC, board::GPIOD, board::GPIOD,
                                     board::GPIOD, board::GPIOD, board::GPIOD, board::GPIOD}));
    EXPECT_EQ(writes(board.trace().accesses()).size(), 20U);  // pull then mode, per pin
    // Each pin has two bits, and 01 is a pull-up. 0x50440401 has them at bits 0, 10, 18, 22, 28
    // and 30, which are pins 0, 5, 9, 11, 14 and 15. The MODER mask covers the same six pins,
    // where 00 is input.
    EXPECT_EQ(board.read(board::GPIOD + 0x0C, 4), 0x50440401U);
    EXPECT_EQ(board.read(board::GPIOD + 0x00, 4) & 0xF0CC0C03U, 0U);
}

TEST_F(ButtonsTest, ReadsThePortsOnceEachInOrder)
{
    board::buttons_read();
    EXPECT_TRUE(
        sequence_is(board.trace().accesses(),
                    // PA13 and PA15 keep their debug pull-ups from reset
                    {R(board::GPIOA + 0x10, 0xA001), R(board::GPIOC + 0x10, 0x2022), R(board::GPIOD + 0x10, 0xCA21)}));
}

TEST_F(ButtonsTest, SamplesAtMostEveryTenMilliseconds)
{
    tick_at(100);
    EXPECT_EQ(board::buttons_read(), 0U);
    vboard::press(board, Button::ZOOM_IN);
    tick_at(109);
    board.trace().clear();
    EXPECT_EQ(board::buttons_read(), 0U);  // cached: no pin read
    EXPECT_TRUE(board.trace().accesses().empty());
    tick_at(110);  // exactly ten later: a fresh sample
    EXPECT_EQ(board::buttons_read(), board::BUTTON_ZOOM_IN);
    EXPECT_EQ(board::buttons_last_sample_ms, 110U);
}

TEST_F(ButtonsTest, TheCacheSurvivesAWrapOfTheMillisecondCounter)
{
    tick_at(0xFFFFFFF8U);
    board::buttons_read();
    vboard::press(board, Button::LEFT);
    // Unsigned subtraction carries across the wrap: 0x00000001 - 0xFFFFFFF8 is 9, still inside the
    // interval, and one tick later it is 10.
    tick_at(0x00000001U);  // 9 ms later
    EXPECT_EQ(board::buttons_read(), 0U);
    tick_at(0x00000002U);  // 10 ms later
    EXPECT_EQ(board::buttons_read(), board::BUTTON_LEFT);
    vboard::release(board, Button::LEFT);
    tick_at(0x0000000CU);
    EXPECT_EQ(board::buttons_read(), 0U);
}

TEST_F(ButtonsTest, WithoutTheTimebaseEveryCallSamplesAndStampsTheCache)
{
    board::tick_ms = 42;
    vboard::press(board, Button::EXIT);
    EXPECT_EQ(board::buttons_read(), board::BUTTON_EXIT);
    EXPECT_EQ(board::buttons_cached, board::BUTTON_EXIT);
    EXPECT_EQ(board::buttons_last_sample_ms, 42U);
    vboard::release(board, Button::EXIT);
    // The count still stands at 42. With the tick running, zero elapsed time would have returned
    // the cached EXIT bit.
    EXPECT_EQ(board::buttons_read(), 0U);
}

TEST_F(ButtonsTest, FreshAfterInitReturnsNothingUntilTenMillisecondsHavePassed)
{
    // The last sample time is 0 after init, so at tick 9 only nine milliseconds have passed and
    // the empty cache is returned.
    tick_at(9);
    vboard::press(board, Button::EXIT);
    EXPECT_EQ(board::buttons_read(), 0U);
    EXPECT_TRUE(board.trace().accesses().empty());
}

}  // namespace
