#include "firmware/app/view.hpp"

#include <cmath>

#include "firmware/board/memory_map.hpp"

namespace app {

namespace {

constexpr auto FRAME_WIDTH = static_cast<double>(board::memory::FRAMEBUFFER_WIDTH);
constexpr auto FRAME_HEIGHT = static_cast<double>(board::memory::FRAMEBUFFER_HEIGHT);

}  // namespace

void view_to_viewport(const View& view, Viewport& viewport)
{
    // Computed in double, each bound rounded to single only when it is stored; the order of the
    // operations decides the last bit of the bounds.
    const double e = std::exp(view.zoom);
    const double half_width = 1.0 / (e - 1.0);
    viewport.x_min = static_cast<float>(view.centre_x - half_width);
    viewport.x_max = static_cast<float>(half_width + view.centre_x);
    const double half_height = (half_width * FRAME_HEIGHT) / FRAME_WIDTH;
    viewport.y_min = static_cast<float>(view.centre_y - half_height);
    viewport.y_max = static_cast<float>(half_height + view.centre_y);
}

}  // namespace app
