/*
 * Checks what board_early_init leaves behind and the order in which it gets there, on a simulated
 * board that records register accesses. The tests follow its stages: reset pulses and clock
 * enables, priority grouping, control pins, then the system clock and millisecond tick. Order is
 * read from the trace, final state from the peripheral models. Several tests first put a register
 * or variable at a different value, so that the effect of the call can be told from a value that
 * was already there.
 */
#include <gtest/gtest.h>

#include "firmware/board/rcc.hpp"
#include "firmware/board/board_early_init.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/cortex_m7/systick.hpp"

namespace {

using namespace expect;

constexpr uint32_t RCC_AHB4RSTR = board::rcc::AHB4RSTR.address, RCC_APB4RSTR = board::rcc::APB4RSTR.address,
                   RCC_AHB4ENR = board::rcc::AHB4ENR.address, RCC_APB4ENR = board::rcc::APB4ENR.address;
constexpr uint32_t AIRCR = 0xE000ED0C;
constexpr uint32_t GPIOD_BSRR = vboard::GPIOD_BASE + vboard::GPIO_BSRR,
                   GPIOE_BSRR = vboard::GPIOE_BASE + vboard::GPIO_BSRR;

class BoardEarlyInitTest : public BoardAtReset {
protected:
    vboard::GpioPort& port(uint32_t base) { return static_cast<vboard::GpioPort&>(*board.model_at(base)); }
};

TEST_F(BoardEarlyInitTest, ResetsAndClocksSyscfgAndThePortsThenSetsThePriorityGrouping)
{
    // Starts from grouping 5 so that the change to 3 is visible. The upper half must hold the key
    // 0x05FA, or the write is ignored.
    board.write(AIRCR, 4, 0x05FA0500);
    board.trace().clear();
    board::board_early_init();
    const auto& t = board.trace().accesses();
    // Copies the first sixteen accesses, so the call must have made at least that many.
    const std::vector<Access> start(t.begin(), t.begin() + 16);
    // Each register group goes through a reset pulse, the clock enable and a read back, in that
    // order. Bit 1 is SYSCFG and 0x1F covers ports A to E. AIRCR reads its key back as 0xFA05, so
    // the update has to replace the upper half with 0x05FA rather than write back what it read.
    EXPECT_TRUE(
        sequence_is(start, {R(RCC_APB4RSTR, 0), W(RCC_APB4RSTR, 2), R(RCC_APB4RSTR, 2), W(RCC_APB4RSTR, 0),
                            R(RCC_APB4ENR, 0), W(RCC_APB4ENR, 2), R(RCC_APB4ENR, 2), R(RCC_AHB4RSTR, 0),
                            W(RCC_AHB4RSTR, 0x1F), R(RCC_AHB4RSTR, 0x1F), W(RCC_AHB4RSTR, 0), R(RCC_AHB4ENR, 0),
                            W(RCC_AHB4ENR, 0x1F), R(RCC_AHB4ENR, 0x1F), R(AIRCR, 0xFA050500), W(AIRCR, 0x05FA0300)}));
    EXPECT_EQ(board.get<vboard::Scb>().prigroup(), 3U);
}

TEST_F(BoardEarlyInitTest, ControlLinesStandAtTheirLevelsEachLatchedBeforeItBecomesAnOutput)
{
    board::board_early_init();
    auto& d = port(vboard::GPIOD_BASE);
    auto& e = port(vboard::GPIOE_BASE);
    EXPECT_EQ((d.peek(vboard::GPIO_ODR) >> 4) & 1U, 0U);
    EXPECT_EQ((d.peek(vboard::GPIO_ODR) >> 1) & 1U, 1U);
    EXPECT_EQ((e.peek(vboard::GPIO_ODR) >> 8) & 1U, 0U);
    // All three must be push-pull outputs at the lowest speed without a pull resistor.
    for (const auto& [p, pin] : {std::pair{&d, 4U}, std::pair{&d, 1U}, std::pair{&e, 8U}}) {
        EXPECT_EQ(p->mode(pin), vboard::GPIO_MODE_OUTPUT) << p->letter() << pin;
        EXPECT_EQ(p->pull(pin), 0U) << p->letter() << pin;
        EXPECT_EQ((p->peek(vboard::GPIO_OTYPER) >> pin) & 1U, 0U) << p->letter() << pin;
        EXPECT_EQ((p->peek(vboard::GPIO_OSPEEDR) >> (2 * pin)) & 3U, 0U) << p->letter() << pin;
    }
    EXPECT_EQ(port(vboard::GPIOA_BASE).mode(2), vboard::GPIO_MODE_INPUT);
    EXPECT_EQ(port(vboard::GPIOA_BASE).pull(2), 0U);

    // PD4 latched low, PD1 high, PE8 high: each before its MODER write; PE8 low at the end.
    const auto& t = board.trace().accesses();
    // An output pin drives whatever its latch holds, so a level set after the mode change would
    // let the wrong level out for a moment.
    const uint32_t moder_d = vboard::GPIOD_BASE + vboard::GPIO_MODER, moder_e = vboard::GPIOE_BASE + vboard::GPIO_MODER;
    const auto d_moder = at(writes(t), moder_d);
    // Stops the test here on a different count, since both elements are indexed below.
    ASSERT_EQ(d_moder.size(), 2U);
    // The lower half of BSRR sets a pin and the upper half clears it: 0x00100000 is bit 16 + 4 and
    // clears PD4, 0x00000002 sets PD1.
    EXPECT_TRUE(contains_in_order(writes(t), {W(GPIOD_BSRR, 0x00100000), d_moder[0], W(GPIOD_BSRR, 0x00000002),
                                              d_moder[1], W(GPIOE_BSRR, 0x00000100)}));
    // MODER has two bits per pin, so PD4 sits at bit 8 and PD1 at bit 2; 1 means output.
    EXPECT_EQ((d_moder[0].value >> 8) & 3U, 1U);
    EXPECT_EQ((d_moder[1].value >> 2) & 3U, 1U);
    const auto e_moder = at(writes(t), moder_e);
    ASSERT_EQ(e_moder.size(), 1U);
    // PE8 becomes an output while high and is pulled low afterwards by 0x01000000, bit 16 + 8. The
    // count below rules out a further change of level in between.
    EXPECT_TRUE(contains_in_order(writes(t), {W(GPIOE_BSRR, 0x00000100), e_moder[0], W(GPIOE_BSRR, 0x01000000)}));
    EXPECT_EQ(at(writes(t), GPIOE_BSRR).size(), 2U);
}

TEST_F(BoardEarlyInitTest, EndsAt88MHzWithTheMillisecondTickRunning)
{
    // Stale values, so that the test fails unless the start of the tick clears the count and sets
    // the flag.
    board::tick_ms = 4321;
    board::tick_running = 0;
    board::board_early_init();
    EXPECT_EQ(board::tick_ms, 0U);
    EXPECT_EQ(board::tick_running, 1U);
    EXPECT_EQ(board.clocks().sysclk_hz, 88'000'000U);
    EXPECT_EQ(board::core_clock_hz, 88'000'000U);
    auto& systick = board.get<vboard::SysTick>();
    // The counter runs from the reload value down through zero, so 88,000,000 / 1000 cycles need a
    // reload of 87,999.
    EXPECT_EQ(systick.peek(vboard::SYST_RVR), 87'999U);
    EXPECT_EQ(systick.peek(vboard::SYST_CSR) & 7U, 7U);
}

// The port reset pulse puts a port that was configured before back to its reset state.
TEST_F(BoardEarlyInitTest, PortsComeBackToTheirResetStateFirst)
{
    // An untouched second board supplies the reset value to compare with.
    vboard::Board fresh;
    // Puts 1, output, into the two-bit field of all sixteen pins.
    board.write(vboard::GPIOC_BASE + vboard::GPIO_MODER, 4, 0x55555555);
    board::board_early_init();
    EXPECT_EQ(port(vboard::GPIOC_BASE).peek(vboard::GPIO_MODER),
              static_cast<vboard::GpioPort&>(*fresh.model_at(vboard::GPIOC_BASE)).peek(vboard::GPIO_MODER));
}

}  // namespace
