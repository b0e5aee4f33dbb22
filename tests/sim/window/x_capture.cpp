/*
 * Reads a window's pixels through one X connection, held from construction to destruction. A
 * capture asks for the window's size, fetches that whole area as one image and copies it out row
 * by row; a failed connection, size query or fetch gives a capture of zero size.
 */
#include "tests/sim/window/x_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace window_test {

namespace {

constexpr unsigned long RGB_MASK = 0xFFFFFFUL;

}  // namespace

XConnection::XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XConnection::~XConnection()
{
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

Capture XConnection::capture(unsigned long window) const
{
    Capture c;
    auto* x = static_cast<Display*>(display_);
    XWindowAttributes a{};
    if (x == nullptr || XGetWindowAttributes(x, window, &a) == 0) {
        return c;
    }
    XImage* image =
        XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return c;
    }
    c.width = a.width;
    c.height = a.height;
    c.rgb.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y) {
        for (int x_at = 0; x_at < a.width; ++x_at) {
            // The mask clears whatever lies above the low 24 bits: 0xFF102030 is stored as
            // 0x00102030.
            c.rgb.push_back(static_cast<uint32_t>(XGetPixel(image, x_at, y) & RGB_MASK));
        }
    }
    XDestroyImage(image);
    return c;
}

}  // namespace window_test
