/*
 * Runs the whole board initialisation from reset and checks that its stages follow one another and
 * leave the expected state. The first access to each peripheral serves as the marker of its stage,
 * and the markers are compared by position in the trace. The fixture connects the tick handler,
 * because the display stage waits on the millisecond count.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/app/board_init.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/adc.hpp"

namespace {

using namespace expect;

constexpr uint32_t GPIOA_PUPDR = 0x5802000C;
constexpr uint32_t SYST_CSR = 0xE000E010;
constexpr uint32_t LTDC = 0x50001000, SPI2 = 0x40003800, DAC1 = 0x40007400, RNG_CR = 0x48021800;
constexpr uint32_t ADC1 = 0x40022000, ADC_END = 0x400223FF;

class BoardInitTest : public BoardAtReset {
protected:
    void SetUp() override
    {
        BoardAtReset::SetUp();
        // Without the handler tick_ms would stand still and the waits that rely on it could not
        // finish.
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, board::systick_handler);
    }
    void TearDown() override
    {
        // Disconnected before the base fixture takes the board down.
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
        BoardAtReset::TearDown();
    }
    // Returns the position of the first matching access, or the length of the trace if there is
    // none. A missing stage therefore lands on the end and fails its comparison with the stage
    // after it.
    template <typename Match>
    long first(Match match)
    {
        const auto& t = board.trace().accesses();
        return std::find_if(t.begin(), t.end(), match) - t.begin();
    }
};

// From reset: start-up's system_init, then board_init; every stage in its order, the display up
// without a complaint from the panel.
TEST_F(BoardInitTest, FromResetBringsTheBoardUpInItsOrder)
{
    board::system_init();
    // Drops the accesses of system_init, so that they cannot be mistaken for a stage of
    // board_init.
    board.trace().clear();
    app::board_init();

    const auto in = [](uint32_t low, uint32_t high) {
        return [=](const Access& a) { return a.address >= low && a.address <= high; };
    };
    const long tick_on = first([](const Access& a) { return a == W(SYST_CSR, 7); });
    const long buttons = first([](const Access& a) {
        return a.kind == AccessKind::write && a.address == GPIOA_PUPDR && (a.value & 3U) == 1U;  // PA0 pull-up
    });
    // The display stage starts with whichever of the two peripherals is touched first.
    const long display = std::min(first(in(LTDC, LTDC + 0x3FF)), first(in(SPI2, SPI2 + 0x3FF)));
    const long backlight = first(in(DAC1, DAC1 + 0x3FF));
    const long rng = first(in(RNG_CR, RNG_CR + 0x3FF));
    const long analog = first(in(ADC1, ADC_END));
    const long end = static_cast<long>(board.trace().accesses().size());
    EXPECT_LT(tick_on, buttons);
    EXPECT_LT(buttons, display);
    EXPECT_LT(display, backlight);
    EXPECT_LT(backlight, rng);
    EXPECT_LT(rng, analog);
    // The last stage has no successor, so it is compared with the length of the trace to show that
    // it took place.
    EXPECT_LT(analog, end);

    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
    EXPECT_EQ(board.clocks().sysclk_hz, 88'000'000U);
    EXPECT_EQ(board.clocks().ltdc_pixel_hz, 6'067'200U);
    EXPECT_EQ(board::tick_running, 1U);
    EXPECT_GT(board::tick_ms, 10U);  // the display's waits ran on the tick
    EXPECT_EQ(board.read(RNG_CR, 4) & (1U << 2), 1U << 2);
    EXPECT_EQ(board.read(0x40022130, 4), 0x100U);   // ADC2 SQR1: channel 4 first
    EXPECT_EQ(board.read(0x40022108, 4) & 1U, 0U);  // ADC2 left disabled
}

}  // namespace
