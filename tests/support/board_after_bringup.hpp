// A board after bring-up: from reset, the board initialisation, then main's display steps up to
// the title on screen (caches and the frame-buffer region, 280 MHz, layer 1 with two buffers,
// the title drawn into the back buffer, one flip, the layer enabled). The backlight stays off.
#pragma once

#include <cstdint>

#include "firmware/app/board_init.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/display/cache.hpp"
#include "firmware/gfx/draw.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "firmware/gfx/text.hpp"
#include "tests/support/board_fixture.hpp"
#include "vboard/cortex_m7/systick.hpp"

class BoardAfterBringUp : public BoardAtReset {
protected:
    static constexpr uint32_t FRAME_BUFFER_A = board::memory::FIRST_FRAMEBUFFER;
    static constexpr uint32_t FRAME_BUFFER_B = board::memory::SECOND_FRAMEBUFFER;
    static constexpr uint16_t TITLE_X = 130;
    static constexpr uint16_t TITLE_Y = 116;

    void SetUp() override
    {
        BoardAtReset::SetUp();
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, board::systick_handler);
        const vboard::Picoseconds start = board.now();
        app::board_init();
        board_init_ps = board.now() - start;
        display_steps_of_main();
        title_ps = board.now() - start;
    }
    void TearDown() override
    {
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
        BoardAtReset::TearDown();
    }
    // Main's steps; a fault put in on purpose may leave the frame-buffer region out.
    static void display_steps_of_main(bool framebuffer_region = true)
    {
        display::cache_enable(1, 1);
        if (framebuffer_region) {
            display::framebuffer_region_setup(FRAME_BUFFER_A);
        }
        board::clock_set_280mhz();
        gfx::layer_select(1);
        display::layer_configure(FRAME_BUFFER_A, FRAME_BUFFER_B, 320, 240, gfx::RGB565, &gfx::rgb565_ops);
        display::layer_set_window(0, 0, 320, 240);
        gfx::layer_set_colours(0xFFFF, 0);
        gfx::gfx_clear(0);
        gfx::gfx_draw_text(TITLE_X, TITLE_Y, "MANDELBROT");
        display::layer_flip(1);
        display::layer_enable(1);
    }

    vboard::Picoseconds board_init_ps = 0;  // virtual time board_init took
    vboard::Picoseconds title_ps = 0;       // and up to the title on screen
};
