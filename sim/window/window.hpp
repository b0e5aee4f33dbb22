// The window of `mandelsim run`: the board as a person sees it on the desk, refreshed at the
// panel's frame rate: the panel lit by its backlight, the ten buttons (the mouse holds them, the
// keyboard too, and each is lit while held), and a status line. It lives on the board's clock:
// every refresh is an event that shows the board, takes the keys and the mouse, and waits until
// wall time has caught up with virtual time, so the firmware never runs ahead of the person
// watching it. What the person changes reaches the board at the next whole millisecond of
// virtual time, which is what a recording of the session can say exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/window/board_view.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/clock.hpp"

namespace sim {

class Recording;

constexpr unsigned DEFAULT_SCALE = 2;
// The refresh period while the controller does not scan out (before bring-up, after a reset).
constexpr vboard::Picoseconds IDLE_REFRESH = vboard::PS_PER_S / 60;
// Further behind wall time than this, pacing gives up catching up and starts again from now,
// so that a slow stretch (the emulator rendering) is not followed by a burst.
constexpr vboard::Picoseconds MAX_LAG = 100 * vboard::PS_PER_MS;

struct WindowOptions {
    unsigned scale = DEFAULT_SCALE;
    // SDL's "dummy" and "offscreen" drivers show nothing to anybody; only tests accept them.
    bool allow_invisible_driver = false;
    // Off: virtual time runs as fast as it can (tests).
    bool paced = true;
    // Called at every refresh before the keys are taken (tests push their events here).
    std::function<void(vboard::Board&)> on_refresh;
    // Called with every view the window draws (tests read the status line here).
    std::function<void(const BoardView&)> on_present;
};

// What the window shows and writes besides the board itself.
struct WindowSession {
    std::string way;            // "native" or "emulated", for the status line
    std::filesystem::path out;  // where F12 writes its shots
    Recording* recording = nullptr;
    std::function<void(const std::string&)> say;  // each shot written, or why it could not be
    unsigned png_scale = 1;                       // shots this many times larger
};

// The key map, a heading and one line per button (no final newline), printed when the window opens.
std::string key_map_text();

class Window;  // SDL's window and what it shows, the buttons held, the pacing
struct WindowCloser {
    void operator()(Window* window) const;
};
using WindowHandle = std::unique_ptr<Window, WindowCloser>;

// The window, or null when there is no display to show it on (no video device, or an invisible
// driver that the options do not accept); SDL is left shut down then. A display on which the
// window cannot be made sets `problem` too.
WindowHandle open_window(const WindowOptions& options, std::string& problem);

// Starts the refreshes on `board`'s clock from now. Closing the window (or Ctrl+Q) then ends
// the run (vboard::StopRun out of the refresh).
void attach(Window& window, vboard::Board& board, WindowSession session);

// While a debugger holds the core (or the core waits for one) virtual time stands still and no
// refresh comes: this draws the board with `why` on the status line and takes the person's
// events, again and again as the wait goes on. Closing the window ends the run (vboard::StopRun).
// Nothing is lit as acting on the board, and what is tapped meanwhile the firmware never sees.
void refresh_while_held(Window& window, const std::string& why);

// A reset or fault line of the run, shown on the status line until the next one.
void note_event(Window& window, const std::string& line);

// The shots F12 wrote, in order; and whether one could not be written.
const std::vector<std::string>& shots_written(const Window& window);
bool shot_failed(const Window& window);

// Whether the person closed the window (its close button, Ctrl+Q).
bool closed(const Window& window);

}  // namespace sim
