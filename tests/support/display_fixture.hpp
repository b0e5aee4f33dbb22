// A board at power-on for the display code: the clocks the display path runs at during board
// initialisation (pixel clock 6.0672 MHz, SPI2 kernel clock 11 MHz), the 1 ms tick running with
// its handler, and the layer records reset.
#pragma once

#include "firmware/board/timebase.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/peripheral_clocks.hpp"
#include "vboard/cortex_m7/systick.hpp"

class DisplayBoard : public BoardAtReset {
protected:
    static constexpr uint64_t PIXEL_HZ = 6'067'200;
    static constexpr uint64_t SPI2_KERNEL_HZ = 11'000'000;
    static constexpr uint64_t SYSCLK_HZ = 64'000'000;

    void SetUp() override
    {
        BoardAtReset::SetUp();
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, board::systick_handler);
        power_up();
    }
    void TearDown() override
    {
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
        BoardAtReset::TearDown();
    }
    // Board reset, then the clocks, the ports clocked and the tick as board initialisation leaves them.
    void power_up()
    {
        board.trace().set_enabled(false);
        board.reset();
        clock_blocks();
        board.clocks().sysclk_hz = SYSCLK_HZ;
        board.clocks().ltdc_pixel_hz = PIXEL_HZ;
        board.clocks().spi2_kernel_hz = SPI2_KERNEL_HZ;
        board.clocks_changed();
        board.write(0xE000E014, 4, SYSCLK_HZ / 1000 - 1);  // SysTick LOAD
        board.write(0xE000E018, 4, 0);                     // VAL
        board.write(0xE000E010, 4, 7);                     // on, interrupt, processor clock
        board::tick_running = 1;
        display::layers_reset();
        board.trace().clear();
        board.trace().set_enabled(true);
    }
    // The blocks clocked at power-up: the ports, as the early set-up leaves them; the display
    // path's own blocks stay off for the code under test to clock.
    virtual void clock_blocks() { support::enable_clocks(board, {support::GPIO_CLOCKS}); }
    // The controller clocked and scanning out with the panel's timing, without the pin and clock
    // set-up of the display path.
    void start_controller()
    {
        support::enable_clocks(board, {support::LTDC_CLOCK});
        const bool tracing = board.trace().enabled();
        board.trace().set_enabled(false);
        board.write(0x50001008, 4, 0x00090001);
        board.write(0x5000100C, 4, 0x003C0007);
        board.write(0x50001010, 4, 0x017C00F7);
        board.write(0x50001014, 4, 0x018A00FF);
        board.write(0x50001018, 4, 0x10000001);
        board.trace().set_enabled(tracing);
    }
};
