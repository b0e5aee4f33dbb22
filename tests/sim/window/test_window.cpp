/*
 * Runs the simulator, mostly with its window on, and plays the person in front of it. Callbacks
 * handed over in RunOptions are called on a refresh or when a view is presented; they read the
 * board or the view, and push SDL events or raise SIGINT, which the run picks up as if they came
 * from outside. When run() returns, the tests compare its status, its text and the files on disk,
 * in places with a headless run of the same script. Two tests start the core held for a debugger,
 * and the last one checks the speed figures by themselves.
 */
#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/window/board_view.hpp"
#include "sim/cli/run_command.hpp"
#include "sim/window/window_figures.hpp"
#include "tests/sim/window/window_fixture.hpp"
#include "tests/support/sanitizer.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

using namespace window_test;

// The window runs on SDL's dummy driver: nothing is shown, but events and rendering work.
using WindowRun = WindowFixture;

using test_build::UNDER_ADDRESS_SANITIZER;

void push_key(uint32_t type, SDL_Keycode key)
{
    // Only queues the event; the run sees it when it next takes events from SDL. A press and a
    // release pushed in one callback therefore reach the window together.
    SDL_Event event{};
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

void push_key_with(uint32_t type, SDL_Keycode key, uint16_t mod)
{
    SDL_Event event{};
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

// The left mouse button at a point of the board, in a window of the given scale.
void push_mouse(uint32_t type, sim::Point board, int scale)
{
    SDL_Event event{};
    event.button.type = type;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    // Right only for a window of exactly scale times the board, with no bars and one pixel a unit,
    // as nothing is added for an offset.
    event.button.x = board.x * scale;
    event.button.y = board.y * scale;
    SDL_PushEvent(&event);
}

sim::Point centre_of(vboard::Button button)
{
    const sim::Rect r = sim::button_rect(button);
    return {r.x + r.w / 2, r.y + r.h / 2};
}

void push_quit()
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

TEST_F(WindowRun, AKeyStartsTheExplorerAndClosingTheWindowEndsTheRunCleanly)
{
    const struct {
        const char* what;
        uint64_t hold_ms;  // 0: down and up again before the window looks at the keys
    } cases[] = {{"held for 80 ms", 80}, {"down and up between two refreshes", 0}};
    for (const auto& c : cases) {
        use_dummy_driver();
        sim::RunOptions o = native_window();
        std::optional<vboard::Picture> title;
        std::optional<vboard::Picture> later;
        bool released = false;
        o.window.on_refresh = [&](vboard::Board& board) {
            // The board's own time, not wall time, drives these steps, and each runs once, at the
            // first refresh at or past its time. With the 80 ms hold: down at 400, up at 480,
            // second picture at 900, then quit.
            const uint64_t ms = ms_of(board);
            if (!title && ms >= 400) {
                title = vboard::seen_picture(board);
                push_key(SDL_KEYDOWN, SDLK_PLUS);
                // Both events wait in the queue together, so the key is already up when the window
                // looks; the press has to reach the firmware all the same.
                if (c.hold_ms == 0) {
                    push_key(SDL_KEYUP, SDLK_PLUS);
                    released = true;
                }
            } else if (title && !released && ms >= 400 + c.hold_ms) {
                push_key(SDL_KEYUP, SDLK_PLUS);
                released = true;
            } else if (released && !later && ms >= 900) {
                later = vboard::seen_picture(board);
                push_quit();
            }
        };
        const Outcome r = run(o);
        EXPECT_EQ(r.status, 0) << c.what << '\n' << r.out << r.err;
        // Stops here when either picture is missing, since both are dereferenced below.
        ASSERT_TRUE(title && later) << c.what << ": the run ended before the window closed\n" << r.out;
        EXPECT_TRUE(*title != vboard::Picture{}) << c.what << ": the title is lit";
        EXPECT_TRUE(*later != *title) << c.what << ": the key did not reach the firmware";
        EXPECT_NE(r.out.find("ZOOM_IN   + = Keypad+ PageUp"), std::string::npos) << r.out;
        // Files written are announced with "wrote "; a window run without a script must leave the
        // board to its user.
        EXPECT_EQ(r.out.find("wrote "), std::string::npos) << c.what << ": no demo in a window\n" << r.out;
        EXPECT_NE(r.out.find("the window was closed at "), std::string::npos) << c.what << ": said\n" << r.out;
        EXPECT_EQ(r.out.find("before the script ended"), std::string::npos) << c.what << ": no script\n" << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(WindowRun, AScriptStillRunsAndWritesWhatItWouldHeadless)
{
    const fs::path s = script("wait 400\ntap RECOLOUR\nidle\ndump first.raw\n");
    sim::RunOptions headless = native_window();
    headless.script = s.string();
    headless.headless = true;
    ASSERT_EQ(run(headless).status, 0);
    const std::string expected = bytes_of(folder / "first.raw");

    // Closed by the person, or ended by Ctrl-C in the terminal: each is said, with the status a
    // headless run would give.
    const struct {
        // 2000 ms is past the end of the script, so closing then is a normal end; 300 ms falls in
        // its first wait of 400, so the dump is never reached. 130 is 128 + 2, the usual status
        // for an end by SIGINT.
        uint64_t close_at_ms;
        bool ctrl_c;
        int status;  // 0 only when the script ran to its end
        // Only the start of the time is compared: the refresh that closes the window comes at 300
        // ms or a little later.
        const char* said;
    } cases[] = {
        {2000, false, 0, "the script ran to its end at "},
        {300, false, 1, "the window was closed at 3"},
        {300, true, 130, "interrupted (Ctrl-C) at 3"},
    };
    for (const auto& c : cases) {
        // Otherwise the dump of an earlier case could pass for this one's.
        fs::remove(folder / "first.raw");
        use_dummy_driver();
        sim::RunOptions o = native_window();
        o.script = s.string();
        bool closed = false;
        o.window.on_refresh = [&](vboard::Board& board) {
            if (!closed && ms_of(board) >= c.close_at_ms) {
                if (c.ctrl_c) {
                    std::raise(SIGINT);
                } else {
                    push_quit();
                }
                closed = true;
            }
        };
        const Outcome r = run(o);
        EXPECT_EQ(r.status, c.status) << "closed at " << c.close_at_ms << " ms\n" << r.out << r.err;
        EXPECT_TRUE(closed);
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(bytes_of(folder / "first.raw"), expected);
        } else {
            EXPECT_FALSE(fs::exists(folder / "first.raw"));
        }
    }
}

TEST_F(WindowRun, WithoutAUsableDisplayTheRunIsHeadlessExactlyAsBefore)
{
    const fs::path s = script("wait 400\nshot title.png\ntap ZOOM_IN\nidle\ndump first.raw\n");
    // Runs once and returns what can be seen of it from outside: status, both texts, and each file
    // as name and bytes. The output folder is deleted again so that the next run starts alike and
    // prints the same paths.
    auto run_headless = [this, &s](bool headless, bool allow_invisible) {
        sim::RunOptions o;
        o.native = true;
        o.script = s.string();
        o.out = (folder / "out").string();
        o.headless = headless;
        o.window.allow_invisible_driver = allow_invisible;
        const Outcome r = run(o);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(o.out)) {
            files.push_back(entry.path().filename().string() + ":" + bytes_of(entry.path()));
        }
        // A directory is listed in no set order; sorted lists can be compared.
        std::sort(files.begin(), files.end());
        fs::remove_all(o.out);
        return std::make_tuple(r.status, r.out, r.err, files);
    };
    const auto before = run_headless(true, false);
    ASSERT_EQ(std::get<0>(before), 0) << std::get<1>(before) << std::get<2>(before);
    // The script writes two files; checking that keeps empty lists from passing as equal.
    ASSERT_EQ(std::get<3>(before).size(), 2U);

    const struct {
        const char* what;
        const char* driver;  // SDL_VIDEODRIVER, or none
        bool headless;
        bool allow_invisible;
    } cases[] = {
        {"--headless, though a window could open", "dummy", true, true},
        {"only an invisible video driver", "dummy", false, false},
        {"no display at all", nullptr, false, false},
    };
    // Without allow_invisible_driver the dummy driver counts as no display. The first case has it
    // set, so there --headless alone has to keep the window away.
    for (const auto& c : cases) {
        ::unsetenv("SDL_VIDEODRIVER");
        if (c.driver != nullptr) {
            ::setenv("SDL_VIDEODRIVER", c.driver, 1);
        }
        const auto got = run_headless(c.headless, c.allow_invisible);
        EXPECT_EQ(std::get<0>(got), std::get<0>(before)) << c.what;
        EXPECT_EQ(std::get<1>(got), std::get<1>(before)) << c.what;
        EXPECT_EQ(std::get<2>(got), std::get<2>(before)) << c.what;
        EXPECT_TRUE(std::get<3>(got) == std::get<3>(before)) << c.what << ": the pictures differ";
    }

    // A display that is named but cannot be reached: said in one line, then the same run.
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("DISPLAY", ":2147", 1);
    // Here one line comes before the usual text; past its newline the rest has to equal the
    // baseline.
    const auto got = run_headless(false, false);
    const std::string& out = std::get<1>(got);
    EXPECT_EQ(std::get<0>(got), std::get<0>(before));
    EXPECT_EQ(out.rfind("no window: ", 0), 0U) << out;
    EXPECT_EQ(out.substr(out.find('\n') + 1), std::get<1>(before));
    EXPECT_TRUE(std::get<3>(got) == std::get<3>(before)) << "the pictures differ";

    // Nothing but a display nobody serves: no fallback to a driver nobody sees, no complaint of
    // a library SDL probed, only the one line.
    ::unsetenv("SDL_VIDEODRIVER");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Catches what is written straight to the process's stderr, as a library would do, apart from
    // the error text that run() hands back. DISPLAY still holds the unreachable name set above.
    testing::internal::CaptureStderr();
    const auto unserved = run_headless(false, false);
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::get<1>(unserved), "no window: cannot open display :2147; running headless\n" + std::get<1>(before));
    EXPECT_EQ(complaints, "");
    EXPECT_TRUE(std::get<3>(unserved) == std::get<3>(before)) << "the pictures differ";
}

TEST_F(WindowRun, ARecordedSessionReplaysHeadlessToTheSamePictures)
{
    struct Way {
        const char* name;
        bool native;
        bool recolour;  // the emulated way, slower, stops after the first shot
    };
    for (const Way way : {Way{"native", true, true}, Way{"emulated", false, false}}) {
        // A missing image fails the test but lets the loop go on; a way left out under
        // AddressSanitizer is only mentioned.
        if (!way.native && !fs::exists(MANDEL_IMAGE_PATH)) {
            ADD_FAILURE() << "no image at " << MANDEL_IMAGE_PATH << " (the firmware preset builds it)";
            continue;
        }
        if (!way.native && UNDER_ADDRESS_SANITIZER) {
            // Eight times slower there, and the window's own code is the native way's.
            std::cout << "skipping the emulated way under AddressSanitizer\n";
            continue;
        }
        const fs::path recorded = folder / way.name / "window";
        const fs::path replayed = folder / way.name / "replay";
        fs::create_directories(recorded);
        fs::create_directories(replayed);
        use_dummy_driver();
        sim::RunOptions o = native_window();
        o.native = way.native;
        o.out = recorded.string();
        // A relative name is taken from the output folder, which is why the session is read back
        // from there below.
        o.record = "session.txt";
        const int scale = static_cast<int>(o.window.scale);
        // A click on ZOOM_IN at the lit title (236 ms) starts the explorer; F12 shoots the first
        // view; a tap of C between two refreshes brings new colours, shot again; Ctrl+Q ends the run.
        std::vector<Step> session_steps{
            {240, [&] { push_mouse(SDL_MOUSEBUTTONDOWN, centre_of(vboard::Button::ZOOM_IN), scale); }},
            {270,
             [&] {
                 // The release comes at the corner of the board, not where the press was, as when
                 // the mouse is moved with its button down.
                 push_mouse(SDL_MOUSEBUTTONUP, {0, 0}, scale);
             }},
            {380, [] { push_key(SDL_KEYDOWN, SDLK_F12); }},
        };
        if (way.recolour) {
            // Down and up in one refresh, at the same 380 ms as the first F12; the shot at 500 has
            // to show the new colours.
            session_steps.push_back({380, [] {
                                         push_key(SDL_KEYDOWN, SDLK_c);
                                         push_key(SDL_KEYUP, SDLK_c);
                                     }});
            session_steps.push_back({500, [] { push_key(SDL_KEYDOWN, SDLK_F12); }});
        }
        // Ctrl+Q comes 5 ms after the last F12 of either way. The steps that click hold scale by
        // reference, so it has to live until run() returns.
        session_steps.push_back({way.recolour ? 505U : 385U, [] { push_key_with(SDL_KEYDOWN, SDLK_q, KMOD_LCTRL); }});
        o.window.on_refresh = steps_at_refresh(std::move(session_steps));
        const Outcome window = run(o);
        ASSERT_EQ(window.status, 0) << way.name << '\n' << window.out << window.err;
        const std::string session = bytes_of(recorded / "session.txt");
        EXPECT_NE(session.find("press ZOOM_IN\n"), std::string::npos) << session;
        const auto shots = files_in(recorded, ".png");
        // Files by name with their bytes. Asserted because the comparison of two shots below steps
        // to the second entry.
        ASSERT_EQ(shots.size(), way.recolour ? 2U : 1U) << way.name << '\n' << window.out << session;
        if (way.recolour) {
            EXPECT_NE(session.find("press RECOLOUR\n"), std::string::npos) << session;
            EXPECT_NE(shots.begin()->second, std::next(shots.begin())->second) << "the colours did not change";
        }

        sim::RunOptions replay;
        replay.native = way.native;
        replay.headless = true;
        replay.out = replayed.string();
        replay.script = (recorded / "session.txt").string();
        const Outcome headless = run(replay);
        EXPECT_EQ(headless.status, 0) << way.name << '\n' << headless.out << headless.err;
        // Names count as well as bytes: the recorded script has to write the same files under the
        // same names.
        EXPECT_TRUE(files_in(replayed, ".png") == shots) << way.name << ": the replay's pictures differ\n" << session;
    }
}

TEST_F(WindowRun, ARecordingThatCannotBeWrittenOrWithoutAWindowIsRefused)
{
    fs::create_directories(folder / "a-folder");
    const std::string vcd = (folder / "wires.vcd").string();
    // Each case has its own reason to be refused: no folder for it, a folder in its place, one
    // path for two outputs, or no window to record. The refusal comes before the run starts, so
    // the status is 2 and nothing goes to the normal output.
    const struct {
        std::string record;
        bool headless;
        std::string vcd;
        std::string said;
    } cases[] = {
        {"missing/session.txt", false, "", "does not exist"},
        {(folder / "a-folder").string(), false, "", "it is a folder"},
        {vcd, false, vcd, " and --vcd " + vcd + " are the same file"},
        {"session.txt", true, "", "a headless run has no window to record"},
    };
    for (const auto& c : cases) {
        use_dummy_driver();
        sim::RunOptions o = native_window();
        o.record = c.record;
        o.headless = c.headless;
        o.vcd = c.vcd;
        const Outcome r = run(o);
        EXPECT_EQ(r.status, 2) << c.record;
        EXPECT_NE(r.err.find(std::string("mandelsim run: --record")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.record << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.record << ": nothing runs";
    }
}

TEST_F(WindowRun, ARecordingGoesToAnyWritablePathAndNamesAReplayThatKeepsItsShots)
{
    const fs::path elsewhere = folder / "my sessions";
    fs::create_directories(elsewhere);
    // One absolute path with spaces, and one relative path that climbs out of the output folder,
    // which a recording may do while a script's outputs may not.
    for (const fs::path& record : {elsewhere / "first try.txt", fs::path("../beside the shots.txt")}) {
        use_dummy_driver();
        sim::RunOptions o = native_window();
        o.out = (folder / "shots").string();
        o.record = record.string();
        // The space in the program's path makes it need quotes in the replay line.
        o.program = "/opt/mandel explorer/mandelsim";
        o.window.on_refresh = [](vboard::Board& board) {
            if (ms_of(board) >= 300) {
                push_quit();
            }
        };
        const Outcome r = run(o);
        ASSERT_EQ(r.status, 0) << record << '\n' << r.out << r.err;
        // For the second path this is shots/../beside the shots.txt, which ends up next to the
        // shots folder; the replay line gives it absolute and with the .. resolved.
        const fs::path written = record.is_absolute() ? record : fs::path(o.out) / record;
        const std::string session = bytes_of(written);
        EXPECT_NE(r.out.find("wrote " + written.string()), std::string::npos) << r.out;
        // The replay is sent to a folder of its own, shots-replay, so its pictures do not replace
        // those of the session. The paths with spaces stand in quotes, so that a shell takes each
        // as one argument.
        EXPECT_NE(session.find("#   '/opt/mandel explorer/mandelsim' run --native --headless --out " +
                               (folder / "shots-replay").string() + " --script '" +
                               fs::absolute(written).lexically_normal().string() + "'\n"),
                  std::string::npos)
            << session;
    }
}

constexpr const char* WAITING = "waiting for a debugger on 127.0.0.1:";
constexpr const char* HALTED = "halted (debugger)";

// A client of the debugger's port that connects without waiting for the server to accept it.
int connect_to(uint16_t port)
{
    // The kernel completes a connection to a listening port by itself, so this can be called from
    // a callback inside run() without waiting for an accept. Returns -1 on failure; otherwise the
    // caller closes the descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_in(const std::string& status)
{
    const std::size_t at = status.find(WAITING);
    // 0 stands for no port on the line. stoi stops at the first character after the digits, so
    // text may follow the port.
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(status.substr(at + std::strlen(WAITING))));
}

// Before the first instruction the core waits for its debugger: the board is drawn meanwhile,
// with the port on the status line, and closing the window ends the wait.
TEST_F(WindowRun, WhileTheCoreWaitsForADebuggerTheBoardIsDrawnWithThePort)
{
    if (!fs::exists(MANDEL_IMAGE_PATH)) {
        FAIL() << "no image at " << MANDEL_IMAGE_PATH << " (the firmware preset builds it)";
    }
    // The wait ends when the window is closed, or on Ctrl-C in the terminal, as a headless one does.
    const struct {
        const char* option;
        bool stlink;
        bool ctrl_c;
    } cases[] = {{"--gdb", false, false}, {"--stlink", true, false}, {"--gdb", false, true}, {"--stlink", true, true}};
    for (const auto& c : cases) {
        use_dummy_driver();
        sim::RunOptions o = native_window();
        // The port option is set to 0 below, which leaves the choice of a free port to the system;
        // the test learns it from the status line.
        o.native = false;
        o.image = MANDEL_IMAGE_PATH;
        (c.stlink ? o.stlink_port : o.gdb_port) = 0;
        std::vector<sim::BoardView> views;
        // The first view already ends the wait, by a quit or by SIGINT; the signal is raised only
        // once.
        o.window.on_present = [&views, &c](const sim::BoardView& view) {
            views.push_back(view);
            if (!c.ctrl_c) {
                push_quit();
            } else if (views.size() == 1) {
                std::raise(SIGINT);
            }
        };
        const Outcome r = run(o);
        ASSERT_FALSE(views.empty()) << c.option << ": nothing drawn while waiting\n" << r.out << r.err;
        const uint16_t port = port_in(views.front().status);
        EXPECT_NE(port, 0) << c.option << ": " << views.front().status;
        EXPECT_NE(r.out.find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << r.out;
        // No instruction has run, so the board's time is still zero and no button is lit.
        EXPECT_NE(views.front().status.find("0.000 s"), std::string::npos) << views.front().status;
        EXPECT_EQ(views.front().lit, 0U);
        if (c.ctrl_c) {
            EXPECT_EQ(r.status, 130) << c.option << '\n' << r.out << r.err;
            EXPECT_NE(r.out.find("interrupted (Ctrl-C) at 0.000 ms"), std::string::npos) << r.out;
        }
    }
}

// A key held when the debugger halts the core is not shown as still acting on the board, and the
// status line says who holds the core.
TEST_F(WindowRun, WhileTheDebuggerHoldsTheCoreTheWindowSaysSoAndShowsNoButtonActing)
{
    if (!fs::exists(MANDEL_IMAGE_PATH)) {
        FAIL() << "no image at " << MANDEL_IMAGE_PATH << " (the firmware preset builds it)";
    }
    if (UNDER_ADDRESS_SANITIZER) {
        GTEST_SKIP() << "the emulated run is too slow under AddressSanitizer; the window's code is tested above";
    }
    use_dummy_driver();
    sim::RunOptions o = native_window();
    o.native = false;
    o.image = MANDEL_IMAGE_PATH;
    o.gdb_port = 0;
    int client = -1;
    bool interrupted = false;
    std::vector<sim::BoardView> views;
    o.window.on_present = [&](const sim::BoardView& view) {
        views.push_back(view);
        // Connects once the port is on the status line, then sends the debugger's continue
        // command: payload c between $ and #, then 63, the hex sum of its bytes. MSG_NOSIGNAL
        // turns a closed connection into an error instead of a SIGPIPE that would end the tests.
        if (client < 0 && port_in(view.status) != 0) {
            client = connect_to(port_in(view.status));
            ::send(client, "$c#63", 5, MSG_NOSIGNAL);  // run on
        } else if (interrupted && view.status.find(HALTED) != std::string::npos) {
            push_quit();
        }
    };
    // The key goes down at 400 ms and is not let go. At 450 ms the byte 03, the protocol's request
    // to interrupt, halts the core; only after that may a halted view close the window, which is
    // what the interrupted flag is for.
    o.window.on_refresh = steps_at_refresh({
        {400, [] { push_key(SDL_KEYDOWN, SDLK_PLUS); }},
        {450,
         [&] {
             ::send(client, "\x03", 1, MSG_NOSIGNAL);  // the core halts with ZOOM_IN held
             interrupted = true;
         }},
    });
    const Outcome r = run(o);
    ::close(client);
    ASSERT_GE(client, 0) << r.out << r.err;
    // lit holds one bit for each button, at the button's number.
    const uint32_t zoom_in = 1U << static_cast<unsigned>(vboard::Button::ZOOM_IN);
    const auto acting =
        std::find_if(views.begin(), views.end(), [&](const sim::BoardView& v) { return (v.lit & zoom_in) != 0; });
    ASSERT_NE(acting, views.end()) << "the key was never shown held\n" << r.out;
    EXPECT_EQ(acting->status.find(HALTED), std::string::npos) << acting->status;
    // Searched from the first view with the key shown, so the halt found is one that came after
    // it.
    const auto halted = std::find_if(acting, views.end(), [](const sim::BoardView& v) {
        return v.status.find(HALTED) != std::string::npos;
    });
    ASSERT_NE(halted, views.end()) << "never shown halted\n" << r.out;
    EXPECT_EQ(halted->lit, 0U) << "a button shown acting while the core is halted";
    EXPECT_EQ(views.back().status.find(HALTED) != std::string::npos, true) << views.back().status;
}

// Paced, virtual time never runs ahead of wall time: a second that catches up after a lag is shown
// as real time, not faster; unpaced, the speed is what it is.
TEST(WindowFigures, ThePacedSpeedIsCappedAtRealTimeAndTheFrameRateIsFramesPresentedOverWallTime)
{
    constexpr int64_t SECOND_NS = 1'000'000'000;
    // Frame rate is frames over wall time: 15 in half a second are 30 a second. Speed is virtual
    // over wall time: 1.09 s in one second is shown as 1.0 when paced and as 1.09 when not. No
    // wall time at all gives 0, not a division by zero.
    const struct {
        unsigned presented;
        vboard::Picoseconds virtual_spent;
        int64_t wall_ns;
        bool paced;
        double fps;
        double speed;
    } cases[] = {
        {60, vboard::PS_PER_S, SECOND_NS, true, 60.0, 1.0},
        {60, vboard::PS_PER_S * 109 / 100, SECOND_NS, true, 60.0, 1.0},  // a lag caught up
        {60, vboard::PS_PER_S * 109 / 100, SECOND_NS, false, 60.0, 1.09},
        {30, vboard::PS_PER_S / 2, SECOND_NS, true, 30.0, 0.5},  // the emulator behind
        {15, vboard::PS_PER_S / 4, SECOND_NS / 2, true, 30.0, 0.5},
        {0, 0, 0, true, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const sim::WindowFigures f = sim::measured_figures(c.presented, c.virtual_spent, c.wall_ns, c.paced);
        EXPECT_DOUBLE_EQ(f.fps, c.fps) << c.presented << " frames in " << c.wall_ns << " ns";
        EXPECT_NEAR(f.speed, c.speed, 1e-9) << c.virtual_spent << " ps in " << c.wall_ns << " ns, paced " << c.paced;
    }
    // A refresh late by more than its period is caught up without being drawn: a burst of frames
    // after a lag is never presented.
    constexpr vboard::Picoseconds PERIOD = vboard::PS_PER_S / 60;
    // A sixtieth of a second is 16666666666 ps, cut here to 16666666 ns. Negative lateness means
    // early. Up to this much late is still drawn; one nanosecond more is 16666667000 ps, past the
    // period, and is not.
    constexpr auto PERIOD_NS = static_cast<int64_t>(PERIOD / vboard::PS_PER_NS);
    EXPECT_TRUE(sim::worth_presenting(-PERIOD_NS, PERIOD));
    EXPECT_TRUE(sim::worth_presenting(PERIOD_NS, PERIOD));
    EXPECT_FALSE(sim::worth_presenting(PERIOD_NS + 1, PERIOD));
}

}  // namespace
