// The window under a real X server (Xvfb), driven as a person would, with xdotool: the X server's
// events reach the window asynchronously, so each step waits, bounded, until SDL has them; the
// steps themselves run at fixed virtual times.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/window/board_view.hpp"
#include "tests/sim/window/window_fixture.hpp"
#include "tests/sim/window/x_capture.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

using namespace window_test;

// Limits the wait for a single byte, as start() polls again before each read, so the whole start
// may take longer than this.
constexpr int XVFB_START_TIMEOUT_MS = 10'000;
// Real time, unlike the virtual times of the steps: the X server and xdotool run by the wall
// clock.
constexpr auto EVENT_TIMEOUT = std::chrono::seconds(5);
// The depth of 24 gives 8 bits to each of red, green and blue, which the exact colour comparisons
// below need.
constexpr const char* XVFB_SCREEN = "1600x1000x24";

// An Xvfb of our own on a display number it picks itself, stopped at the end of the test.
class XServer {
public:
    // pid_ is still -1 if start() never ran or fork failed, and kill(-1) would signal every
    // process this user may signal, hence the test. Waiting after the signal reaps the child, so
    // no zombie is left.
    ~XServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // "" or why there is no server.
    std::string start()
    {
        // Xvfb writes the display number it picked, and a newline, to the pipe once it is ready,
        // so reading the number is also the wait for the server.
        int fds[2];
        if (::pipe(fds) != 0) {
            return "no pipe";
        }
        // A failed fork needs no branch of its own: with the write end closed below, the read
        // finds end of file and the number stays empty.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // pipe() does not set close-on-exec, so the descriptor keeps its number in Xvfb and
            // can be passed as text.
            const std::string fd = std::to_string(fds[1]);
            // Keeps the server's messages out of the test output. The child leaves by _exit on
            // failure, so the exit handlers copied from the test process do not run in it.
            if (std::freopen("/dev/null", "w", stdout) == nullptr ||
                std::freopen("/dev/null", "w", stderr) == nullptr) {
                ::_exit(127);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", XVFB_SCREEN, "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        // Ends at the newline, at a timeout or at end of file. The parent's own write end is
        // closed by now, so a child that dies early gives end of file at once instead of using up
        // the timeout.
        while (::poll(&p, 1, XVFB_START_TIMEOUT_MS) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            return "Xvfb did not start";
        }
        // The number 99 becomes ":99", the form DISPLAY takes.
        display_ = ":" + number;
        return "";
    }
    [[nodiscard]] const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// SDL has an event of `type` waiting (without taking it from the window).
bool sdl_has(uint32_t type)
{
    const auto deadline = std::chrono::steady_clock::now() + EVENT_TIMEOUT;
    SDL_Event event;
    while (std::chrono::steady_clock::now() < deadline) {
        // Peeping looks only at SDL's own queue, so the events must first be pumped over from the
        // X connection.
        SDL_PumpEvents();
        // The type is given as both ends of the range, so other events do not count. Peeking
        // leaves the event queued for the window's own loop to handle.
        if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, type, type) > 0) {
            return true;
        }
        SDL_Delay(1);
    }
    return false;
}

// The window runs inside the test process, and the steps called at its refreshes play the user:
// they send input through xdotool, wait until SDL has queued it, and read the result back over a
// separate X connection. The window then handles that input once the step has returned, which is
// why its effect is checked in a later step.
class WindowUnderX : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The shell's command -v fails when the tool is not found. A skip in SetUp also keeps the
        // test body from running.
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no xdotool: the window is not tested under an X server";
        }
        if (const std::string problem = server.start(); !problem.empty()) {
            GTEST_SKIP() << "no X server for the window (" << problem << ")";
        }
        ::setenv("DISPLAY", server.display().c_str(), 1);
        // DISPLAY is set before this point and before any window opens, because SDL and the
        // xdotool child processes find the server through it.
        x = std::make_unique<XConnection>(server.display());
        ASSERT_TRUE(x->open());
    }
    // A test must give mouse() this same scale, since that is how board points become window
    // pixels.
    sim::RunOptions x_window(unsigned scale)
    {
        sim::RunOptions o;
        o.native = true;
        o.out = folder.string();
        o.window.scale = scale;
        o.window.paced = false;
        return o;
    }
    // Gives the status from system(), 0 on success. The arguments pass through a shell, so its
    // quoting rules apply.
    static int xdotool(const std::string& args)
    {
        return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
    }
    // Looks the window up on first use and keeps the answer. A failed lookup leaves id at 0, so
    // the next call tries again.
    unsigned long window_id()
    {
        if (id == 0) {
            FILE* found = ::popen("xdotool search --name '^mandelsim$' 2>/dev/null", "r");
            char text[32] = {};
            if (found != nullptr && std::fgets(text, sizeof text, found) != nullptr) {
                char* end = nullptr;
                const unsigned long number = std::strtoul(text, &end, 10);
                // strtoul leaves end at the start of the text when it found no digits, which tells
                // a failed parse from a number.
                if (end != text) {
                    id = number;
                }
            }
            if (found != nullptr) {
                ::pclose(found);
            }
        }
        return id;
    }
    // Presses or lets go of the mouse on a point of the board in a window of `scale`.
    void mouse(const char* action, sim::Point board, int scale)
    {
        // Board point 10,20 at scale 3 becomes 30,60 in the window. No offset is added, so the
        // board must start at the window's top left corner. A failed assertion leaves this helper
        // but not the step that called it.
        ASSERT_EQ(xdotool("mousemove --window " + std::to_string(window_id()) + " " + std::to_string(board.x * scale) +
                          " " + std::to_string(board.y * scale) + " " + action + " 1"),
                  0);
        ASSERT_TRUE(sdl_has(std::string(action) == "mousedown" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP)) << action;
    }
    void key(const std::string& action, const std::string& name)
    {
        // No window is named here, so the key goes to whichever window has the focus.
        ASSERT_EQ(xdotool(action + " " + name), 0);
        // The action "key" presses and releases in one go; like "keydown", it is awaited by its
        // press.
        ASSERT_TRUE(sdl_has(action == "keyup" ? SDL_KEYUP : SDL_KEYDOWN)) << action << " " << name;
    }
    // The window's own pixels as the X server has them.
    Capture capture() { return x->capture(window_id()); }

    // Declared before x, so it is destroyed after it: the connection closes while its server still
    // runs.
    XServer server;
    std::unique_ptr<XConnection> x;
    unsigned long id = 0;
};

sim::Point centre_of(vboard::Button button)
{
    // Halves round down: a button at 10,20 that is 30 wide and 15 high gives 25,27.
    const sim::Rect r = sim::button_rect(button);
    return {r.x + r.w / 2, r.y + r.h / 2};
}

// "" when every panel pixel of the board shows in the window as a square of the fit's scale,
// lit as the backlight lights it; otherwise the first pixel that does not.
std::string panel_shown(const Capture& c, const vboard::Picture& glass, vboard::Backlight light)
{
    // The scale and offset come from the captured size, so the same check holds after a resize.
    const sim::Fit fit = sim::fit_board(c.width, c.height);
    for (unsigned py = 0; py < vboard::PICTURE_HEIGHT; ++py) {
        for (unsigned px = 0; px < vboard::PICTURE_WIDTH; ++px) {
            const uint32_t want = sim::lit_pixel(glass.at(px, py), light);
            for (int dy = 0; dy < fit.scale; ++dy) {
                for (int dx = 0; dx < fit.scale; ++dx) {
                    // At scale 3 with no offset, board column 5 covers window columns 15 to 17,
                    // and dx runs over those three.
                    const int wx = fit.x + (sim::PANEL_X + static_cast<int>(px)) * fit.scale + dx;
                    const int wy = fit.y + (sim::PANEL_Y + static_cast<int>(py)) * fit.scale + dy;
                    // The bounds come first, so a window too small for the board is reported and
                    // c.at is not called outside the capture. The message repeats the test and
                    // prints 0 for such a pixel.
                    if (wx >= c.width || wy >= c.height || c.at(wx, wy) != want) {
                        char text[160];
                        std::snprintf(text, sizeof text, "panel pixel %u,%u at window %d,%d: 0x%06x, not 0x%06x", px,
                                      py, wx, wy, wx < c.width && wy < c.height ? c.at(wx, wy) : 0U, want);
                        return text;
                    }
                }
            }
        }
    }
    return "";
}

// Whether a button shows lit in the window: its face has the colour the board gives a lit one.
bool lit_in_window(const Capture& c, vboard::Button button)
{
    sim::BoardView lit_view;
    // A board is drawn with just this button's bit set, so the expected colour comes from the
    // drawing code itself and not from a constant here.
    lit_view.lit = 1U << static_cast<unsigned>(button);
    const std::vector<uint8_t> board = sim::draw_board(lit_view);
    const sim::Rect r = sim::button_rect(button);
    const sim::Point face{r.x + 2, r.y + 2};  // inside its edge, clear of its label
    const std::size_t at = (static_cast<std::size_t>(face.y) * sim::BOARD_WIDTH + static_cast<std::size_t>(face.x)) * 3;
    // The drawn board has three bytes a pixel, row by row. Bytes 0x12, 0x34 and 0x56 pack into
    // 0x123456, the form the capture is compared in.
    const uint32_t want = (uint32_t{board[at]} << 16U) | (uint32_t{board[at + 1]} << 8U) | board[at + 2];
    const sim::Fit fit = sim::fit_board(c.width, c.height);
    return c.at(fit.x + face.x * fit.scale, fit.y + face.y * fit.scale) == want;
}

// "" when a band of the board shows in the window exactly as `board` (a drawn board) has it.
std::string band_shown(const Capture& c, const std::vector<uint8_t>& board, const sim::Rect& band)
{
    const sim::Fit fit = sim::fit_board(c.width, c.height);
    for (int y = band.y; y < band.y + band.h; ++y) {
        for (int x = band.x; x < band.x + band.w; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * sim::BOARD_WIDTH + static_cast<std::size_t>(x)) * 3;
            const uint32_t want = (uint32_t{board[at]} << 16U) | (uint32_t{board[at + 1]} << 8U) | board[at + 2];
            // Looks at the top left window pixel of each board pixel, whereas panel_shown checks
            // the full square.
            const int wx = fit.x + x * fit.scale;
            const int wy = fit.y + y * fit.scale;
            if (wx >= c.width || wy >= c.height || c.at(wx, wy) != want) {
                return "board pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
            }
        }
    }
    return "";
}

// Gives the text from the first match up to its newline, or "" without a match. In "a\nreset at
// 5\nb" the match is at 2 and the newline at 12, so ten characters come back: "reset at 5". With
// no newline the count is huge and substr stops at the end.
std::string line_starting(const std::string& text, const std::string& start)
{
    const std::size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(WindowUnderX, ClicksAndKeysReachTheFirmwareAndTheWindowShowsThePanelAtItsScale)
{
    constexpr int SCALE = 3;
    sim::RunOptions o = x_window(SCALE);
    // A button held by a script is lit as well.
    std::ofstream(folder / "script.txt") << "wait 650\npress AUX2\nwait 100\nrelease AUX2\n";
    // The script presses AUX2 at 650 and releases it at 750, so the step at 700 looks while it is
    // down.
    o.script = (folder / "script.txt").string();
    vboard::Board* board = nullptr;
    vboard::Picture title;
    vboard::Picture first;
    vboard::Picture zoomed;
    bool snapped = false;
    Capture after_reset;
    // Both lambdas hold board by reference and follow it once it is set. They may be called only
    // from a step, as it is null until the first refresh.
    auto glass = [&] { return board->panel().picture(); };
    auto light = [&] { return vboard::backlight(*board); };
    auto steps = steps_at_refresh({
        {300,
         [&] {
             // Kept so that the pictures of later steps can be compared with it after the run.
             title = glass();
             EXPECT_EQ(panel_shown(capture(), title, light()), "") << "the title at scale " << SCALE;
             mouse("mousedown", centre_of(vboard::Button::ZOOM_IN), SCALE);
         }},
        {340,
         [&] {
             EXPECT_TRUE(lit_in_window(capture(), vboard::Button::ZOOM_IN)) << "ZOOM_IN held by the mouse";
             EXPECT_FALSE(lit_in_window(capture(), vboard::Button::ZOOM_OUT));
             mouse("mouseup", {0, 0}, SCALE);
         }},
        {640, [&] { first = glass(); }},
        {700, [&] { EXPECT_TRUE(lit_in_window(capture(), vboard::Button::AUX2)) << "AUX2 held by the script"; }},
        {800, [&] { key("keydown", "Page_Up"); }},
        {840,
         [&] {
             EXPECT_TRUE(lit_in_window(capture(), vboard::Button::ZOOM_IN)) << "ZOOM_IN held by its key";
             key("keyup", "Page_Up");
         }},
        {1200,
         [&] {
             zoomed = glass();
             EXPECT_EQ(panel_shown(capture(), zoomed, light()), "") << "the zoom at scale " << SCALE;
             ASSERT_EQ(xdotool("windowsize " + std::to_string(window_id()) + " 1000 700"), 0);
             ASSERT_TRUE(sdl_has(SDL_WINDOWEVENT));
         }},
        {1300,
         [&] {
             const Capture c = capture();
             // The request for 1000x700 is expected to end at exactly twice the board's size, so
             // the panel check that follows works at scale 2 instead of 3.
             snapped = c.width == 2 * sim::BOARD_WIDTH && c.height == 2 * sim::BOARD_HEIGHT;
             EXPECT_TRUE(snapped) << "resized to 1000x700, the window is " << c.width << "x" << c.height;
             EXPECT_EQ(panel_shown(c, zoomed, light()), "") << "after the resize";
             key("key", "Escape");
         }},
        {1800,
         [&] {
             // Taken before the quit key is sent, while the window still exists to be captured.
             after_reset = capture();
             key("key", "ctrl+q");
         }},
    });
    // Sets board before the steps run, since they read the panel through it.
    o.window.on_refresh = [&](vboard::Board& b) {
        board = &b;
        steps(b);
    };
    const Outcome r = run(o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(title != vboard::Picture{}) << "the title is lit";
    EXPECT_TRUE(first != title) << "the click did not reach the firmware";
    EXPECT_TRUE(zoomed != first) << "the key did not reach the firmware";
    EXPECT_TRUE(snapped);
    // EXIT resets the board, and the status line says so as the run's output does.
    sim::BoardView said;
    // The time of the reset is known only from the run's output, so the expected status line is
    // built after the run and compared with the capture kept from 1800.
    said.last_event = line_starting(r.out, "reset at ");
    ASSERT_NE(said.last_event, "") << r.out;
    // Only the status band is compared, so the other fields of said can keep their defaults.
    EXPECT_EQ(band_shown(after_reset, sim::draw_board(said), sim::status_rect(1)), "") << said.last_event;
}

TEST_F(WindowUnderX, ASessionRecordedFromTheXServerReplaysHeadlessToTheSamePictures)
{
    constexpr int SCALE = 2;
    sim::RunOptions o = x_window(SCALE);
    // Window and replay write to separate folders, so that the pictures of one run are not counted
    // with the other's.
    o.out = (folder / "window").string();
    o.record = "session.txt";
    fs::create_directories(o.out);
    o.window.on_refresh = steps_at_refresh({
        {300, [&] { mouse("mousedown", centre_of(vboard::Button::ZOOM_IN), SCALE); }},
        {330,
         [&] {
             mouse("mouseup", {0, 0}, SCALE);
         }},
        {500, [&] { key("key", "F12"); }},
        {520, [&] { key("key", "c"); }},
        {700, [&] { key("key", "F12"); }},
        {720, [&] { key("key", "ctrl+q"); }},
    });
    const Outcome window = run(o);
    ASSERT_EQ(window.status, 0) << window.out << window.err;
    const auto shots = files_in(o.out, ".png");
    // The two F12 presses, at 500 and 700, give two pictures with the c key between them. The
    // count must be asserted before the next line reads both entries.
    ASSERT_EQ(shots.size(), 2U) << window.out;
    EXPECT_NE(shots.begin()->second, std::next(shots.begin())->second) << "the colours did not change";

    sim::RunOptions replay;
    replay.native = true;
    replay.headless = true;
    replay.out = (folder / "replay").string();
    // The recording is the replay's only source of input: no refresh steps are set, and the first
    // run has finished by the time the file is read.
    replay.script = (fs::path(o.out) / "session.txt").string();
    fs::create_directories(replay.out);
    const Outcome headless = run(replay);
    EXPECT_EQ(headless.status, 0) << headless.out << headless.err;
    EXPECT_TRUE(files_in(replay.out, ".png") == shots) << "the replay's pictures differ\n"
                                                       << bytes_of(fs::path(o.out) / "session.txt");
}

}  // namespace

// SDL's X11 video leaves what libdbus and the X extension libraries it loads and unloads
// allocated at exit; the window's own code is leak-checked by the tests on SDL's dummy driver.
extern "C" int __lsan_is_turned_off() { return 1; }
