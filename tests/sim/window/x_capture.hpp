// A window's own pixels read back from the X server (Xlib's names stay in their own file: its
// macros clash with GoogleTest's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace window_test {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, row 0 first
    [[nodiscard]] uint32_t at(int x, int y) const
    {
        return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

class XConnection {
public:
    explicit XConnection(const std::string& display);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    [[nodiscard]] bool open() const { return display_ != nullptr; }
    // Empty when the window cannot be read.
    [[nodiscard]] Capture capture(unsigned long window) const;

private:
    void* display_;
};

}  // namespace window_test
