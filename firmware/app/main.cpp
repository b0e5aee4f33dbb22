// The program: bring the board up, show the title, wait for a key, explore, reset.
#include "firmware/app/board_init.hpp"
#include "firmware/app/explorer.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/clocks.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/display/backlight.hpp"
#include "firmware/display/cache.hpp"
#include "firmware/display/lcd.hpp"
#include "firmware/gfx/draw.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "firmware/gfx/text.hpp"

namespace {

using board::memory::FIRST_FRAMEBUFFER;
using board::memory::SECOND_FRAMEBUFFER;
constexpr uint16_t FRAME_WIDTH = board::memory::FRAMEBUFFER_WIDTH;
constexpr uint16_t FRAME_HEIGHT = board::memory::FRAMEBUFFER_HEIGHT;
constexpr uint8_t LAYER_1 = 1;
constexpr uint32_t WHITE = 0xFFFF;
constexpr uint32_t BLACK = 0x0000;
constexpr uint16_t TITLE_X = 130;
constexpr uint16_t TITLE_Y = 116;
constexpr const char* TITLE = "MANDELBROT";
constexpr unsigned SYNCS_BEFORE_BACKLIGHT = 10;
constexpr uint32_t BACKLIGHT_LEVEL = 3136;
constexpr uint32_t ON = 1;
constexpr uint32_t WAIT_FOR_RELOAD = 1;

void show_title()
{
    gfx::layer_select(LAYER_1);
    display::layer_configure(FIRST_FRAMEBUFFER, SECOND_FRAMEBUFFER, FRAME_WIDTH, FRAME_HEIGHT, gfx::RGB565,
                             &gfx::rgb565_ops);
    display::layer_set_window(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    gfx::layer_set_colours(WHITE, BLACK);
    gfx::gfx_clear(BLACK);
    gfx::gfx_draw_text(TITLE_X, TITLE_Y, TITLE);
    // The title goes on screen at the next vertical blanking, and stays: nothing flips again.
    display::layer_flip(WAIT_FOR_RELOAD);
    display::layer_enable(ON);
}

// The title is scanned out for a few frames before the backlight shows it.
void wait_vertical_syncs(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        while (display::vsync_active() == 0) {
        }
        while (display::vsync_active() != 0) {
        }
    }
}

void wait_for_key()
{
    while (board::buttons_read() == 0) {
    }
    while (board::buttons_read() != 0) {
    }
}

}  // namespace

int main()
{
    app::board_init();
    display::cache_enable(ON, ON);
    // The frame buffers become strongly ordered, so every pixel store reaches the controller.
    display::framebuffer_region_setup(FIRST_FRAMEBUFFER);
    board::clock_set_280mhz();
    show_title();
    wait_vertical_syncs(SYNCS_BEFORE_BACKLIGHT);
    // The level first, so the outputs come up at it.
    display::backlight_set_level(BACKLIGHT_LEVEL);
    display::backlight_enable(ON);
    wait_for_key();
    (void)app::explorer_run();
    board::system_reset();
}
