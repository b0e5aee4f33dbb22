#include "firmware/app/explorer.hpp"

#include <cmath>

#include "firmware/app/palette_seed.hpp"
#include "firmware/app/render.hpp"
#include "firmware/app/view.hpp"
#include "firmware/board/buttons.hpp"
#include "firmware/board/cycle_counter.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/gfx/layer.hpp"

namespace app {

namespace {

using board::ButtonMask;

constexpr double ZOOM_STEP = 0.2;
constexpr double PAN_DIVISOR = 6.0;
constexpr uint32_t LEFT_THE_EXPLORER = 1;
constexpr std::size_t FRAME_PIXELS = board::memory::FRAMEBUFFER_PIXELS;

// The order in which releases are looked for; only the first one found acts.
constexpr ButtonMask RELEASE_ORDER[] = {
    board::BUTTON_LEFT,     board::BUTTON_RIGHT,   board::BUTTON_UP,       board::BUTTON_DOWN,
    board::BUTTON_ZOOM_OUT, board::BUTTON_ZOOM_IN, board::BUTTON_RECOLOUR, board::BUTTON_EXIT,
};

// One sixth of e^-zoom, with zoom as it is at the moment of the action.
double pan_step(const View& view) { return (1.0 / std::exp(view.zoom)) / PAN_DIVISOR; }

// The first button in release order that was held before and is up now, or 0.
ButtonMask first_release(ButtonMask previous, ButtonMask current)
{
    for (ButtonMask button : RELEASE_ORDER) {
        if ((previous & button) != 0 && (current & button) == 0) {
            return button;
        }
    }
    return 0;
}

void act(ButtonMask button, View& view, Palette& palette)
{
    switch (button) {
    case board::BUTTON_LEFT:
        view.centre_x = view.centre_x - pan_step(view);
        break;
    case board::BUTTON_RIGHT:
        view.centre_x = pan_step(view) + view.centre_x;
        break;
    case board::BUTTON_UP:
        view.centre_y = view.centre_y - pan_step(view);
        break;
    case board::BUTTON_DOWN:
        view.centre_y = pan_step(view) + view.centre_y;
        break;
    case board::BUTTON_ZOOM_OUT:
        view.zoom = view.zoom + (-ZOOM_STEP);
        break;
    case board::BUTTON_ZOOM_IN:
        view.zoom = view.zoom + ZOOM_STEP;
        break;
    case board::BUTTON_RECOLOUR:
        palette_seed(palette);
        break;
    default:
        break;
    }
}

// The buffer on screen: every picture is drawn in place, in view.
uint16_t* screen_buffer() { return reg::memory_as<uint16_t>(gfx::layer_front_buffer(), FRAME_PIXELS); }

}  // namespace

FIRMWARE_ZERO_INIT uint32_t last_frame_cycles;

uint32_t explorer_run()
{
    View view = FIRST_VIEW;
    Viewport viewport{};
    view_to_viewport(view, viewport);
    Palette palette{};
    palette_seed(palette);
    // The press and release that started the explorer are not an action.
    ButtonMask previous = 0;
    for (;;) {
        const uint32_t started = board::cycle_count();
        if (render_mandelbrot(screen_buffer(), viewport, palette) == 1) {
            last_frame_cycles = board::cycle_count() - started;
        }
        for (;;) {
            const ButtonMask current = board::buttons_read();
            const ButtonMask released = first_release(previous, current);
            previous = current;
            if (released == board::BUTTON_EXIT) {
                return LEFT_THE_EXPLORER;
            }
            if (released != 0) {
                act(released, view, palette);
                view_to_viewport(view, viewport);
                break;
            }
        }
    }
}

}  // namespace app
