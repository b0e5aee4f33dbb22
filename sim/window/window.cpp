#include "sim/window/window.hpp"

#include <SDL.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "vboard/bus/stop_run.hpp"
#include "sim/window/board_view.hpp"
#include "sim/output/output_files.hpp"
#include "sim/output/picture_file.hpp"
#include "sim/output/printable.hpp"
#include "sim/script/recorder.hpp"
#include "sim/probe/screen.hpp"
#include "sim/window/window_figures.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/off_chip/panel.hpp"

namespace sim {

namespace {

constexpr const char* TITLE = "mandelsim";
constexpr unsigned BYTES_PER_PIXEL = 3;
constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000'000'000;
// Frame rates outside this band are a controller still being set up, not a panel to follow.
constexpr double MIN_FRAME_RATE_HZ = 10.0;
constexpr double MAX_FRAME_RATE_HZ = 240.0;
// How often the status line's frame rate and speed are measured, in wall time.
constexpr int64_t MEASURE_NS = NS_PER_S;
constexpr uint32_t PERCENT = 100;

struct KeyBinding {
    SDL_Keycode key;
    vboard::Button button;
    const char* label;
};

// The order of the printed key map: panning first, then zoom, colours, the spare buttons, EXIT.
constexpr std::array KEY_BINDINGS{
    KeyBinding{SDLK_LEFT, vboard::Button::LEFT, "Left"},
    KeyBinding{SDLK_RIGHT, vboard::Button::RIGHT, "Right"},
    KeyBinding{SDLK_UP, vboard::Button::UP, "Up"},
    KeyBinding{SDLK_DOWN, vboard::Button::DOWN, "Down"},
    KeyBinding{SDLK_PLUS, vboard::Button::ZOOM_IN, "+"},
    KeyBinding{SDLK_EQUALS, vboard::Button::ZOOM_IN, "="},
    KeyBinding{SDLK_KP_PLUS, vboard::Button::ZOOM_IN, "Keypad+"},
    KeyBinding{SDLK_PAGEUP, vboard::Button::ZOOM_IN, "PageUp"},
    KeyBinding{SDLK_MINUS, vboard::Button::ZOOM_OUT, "-"},
    KeyBinding{SDLK_KP_MINUS, vboard::Button::ZOOM_OUT, "Keypad-"},
    KeyBinding{SDLK_PAGEDOWN, vboard::Button::ZOOM_OUT, "PageDown"},
    KeyBinding{SDLK_c, vboard::Button::RECOLOUR, "C"},
    KeyBinding{SDLK_SPACE, vboard::Button::RECOLOUR, "Space"},
    KeyBinding{SDLK_1, vboard::Button::AUX1, "1"},
    KeyBinding{SDLK_2, vboard::Button::AUX2, "2"},
    KeyBinding{SDLK_ESCAPE, vboard::Button::EXIT, "Esc (resets the board)"},
};

constexpr unsigned index_of(vboard::Button b) { return static_cast<unsigned>(b); }
constexpr uint32_t mask_of(vboard::Button b) { return 1U << index_of(b); }

const KeyBinding* binding_of(SDL_Keycode key)
{
    for (const KeyBinding& k : KEY_BINDINGS) {
        if (k.key == key) {
            return &k;
        }
    }
    return nullptr;
}

bool is_set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Without a display named in the environment SDL would probe every driver in turn, and the
// Wayland client library complains on stderr when it finds no session; a headless run stays quiet.
bool display_named() { return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("SDL_VIDEODRIVER"); }

struct DisplayDriver {
    const char* variable;  // what names the display
    const char* driver;    // SDL's video driver for it
};

// Only the drivers that show something, each only for a display that is named: SDL would
// otherwise fall back to a driver nobody sees, or probe Wayland and let its library complain.
constexpr std::array<DisplayDriver, 2> DISPLAY_DRIVERS{
    DisplayDriver{"DISPLAY", "x11"},
    DisplayDriver{"WAYLAND_DISPLAY", "wayland"},
};

// SDL's video started on the first named display that opens; "" or the line that says why none did.
std::string start_video()
{
    // Ctrl-C in the terminal is the run's to take (it ends the run with its own line and
    // status), not a quit of the window's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (is_set("SDL_VIDEODRIVER")) {  // the user's own choice of driver
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return std::string("no window: ") + SDL_GetError() + "; running headless";
        }
        return {};
    }
    std::string tried;
    for (const DisplayDriver& d : DISPLAY_DRIVERS) {
        if (!is_set(d.variable)) {
            continue;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, d.driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            return {};
        }
        tried += (tried.empty() ? "" : " or ") + std::string(std::getenv(d.variable));
    }
    return "no window: cannot open display " + tried + "; running headless";
}

bool is_invisible_driver(std::string_view driver) { return driver == "dummy" || driver == "offscreen"; }

int64_t wall_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One frame of the panel while the controller scans out; a steady 60 Hz otherwise.
vboard::Picoseconds refresh_period(vboard::Board& board)
{
    const vboard::Ltdc& ltdc = board.get<vboard::Ltdc>();
    const double hz = ltdc.enabled() ? ltdc.frame_rate_hz() : 0.0;
    if (!(hz >= MIN_FRAME_RATE_HZ && hz <= MAX_FRAME_RATE_HZ)) {
        return IDLE_REFRESH;
    }
    return static_cast<vboard::Picoseconds>(std::llround(static_cast<double>(vboard::PS_PER_S) / hz));
}

// The buttons the firmware would read as held: inputs with their pull-up, held low from outside.
uint32_t buttons_held_on_board(vboard::Board& board)
{
    uint32_t held = 0;
    for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
        const vboard::ButtonWire& wire = vboard::BUTTON_WIRES[i];
        const auto* port = vboard::gpio_port(board, wire.port);
        if (port != nullptr && port->mode(wire.pin) == vboard::GPIO_MODE_INPUT &&
            port->pull(wire.pin) == vboard::GPIO_PULL_UP && !port->level(wire.pin)) {
            held |= 1U << i;
        }
    }
    return held;
}

vboard::Picoseconds next_whole_ms(vboard::Picoseconds t)
{
    return (t + vboard::PS_PER_MS - 1) / vboard::PS_PER_MS * vboard::PS_PER_MS;
}

std::string shot_name(uint64_t ms)
{
    char name[32];
    std::snprintf(name, sizeof name, "shot-%07llu.png", static_cast<unsigned long long>(ms));
    return name;
}

bool is_quit_key(const SDL_KeyboardEvent& key)
{
    return key.type == SDL_KEYDOWN && key.keysym.sym == SDLK_q && (key.keysym.mod & KMOD_CTRL) != 0;
}

}  // namespace

class Window {
public:
    Window(const WindowOptions& options, SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
        : options_(options), window_(window), renderer_(renderer), texture_(texture)
    {
    }
    ~Window()
    {
        SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void attach(vboard::Board& board, WindowSession session)
    {
        board_ = &board;
        session_ = std::move(session);
        anchor_virtual_ = board.now();
        anchor_wall_ns_ = wall_ns();
        restart_measure();
        schedule_next();
    }

    void note_event(const std::string& line) { last_event_ = line; }

    void refresh_while_held(const std::string& why)
    {
        draw(0, status_line(why, vboard::backlight(*board_)));
        take_waiting_events();
        tapped_ = 0;
        // The figures start again when the core runs: the wait is no frame and no speed.
        restart_measure();
        if (closed_) {
            throw vboard::StopRun{};
        }
    }
    [[nodiscard]] const std::vector<std::string>& shots() const { return shots_; }
    [[nodiscard]] bool shot_failed() const { return shot_failed_; }
    [[nodiscard]] bool closed() const { return closed_; }

private:
    void refresh()
    {
        if (options_.on_refresh) {
            options_.on_refresh(*board_);
        }
        measure();
        if (!options_.paced || worth_presenting(wall_ns() - due_ns(), refresh_period(*board_))) {
            present();
        }
        take_waiting_events();
        pace();
        if (closed_) {
            throw vboard::StopRun{};
        }
        plan_changes();
        schedule_next();
    }

    void schedule_next()
    {
        board_->clock().schedule_outside_at(board_->now() + refresh_period(*board_), [this] { refresh(); });
    }

    // --- what is shown

    void present()
    {
        const vboard::Backlight light = vboard::backlight(*board_);
        draw(pressed_ | buttons_held_on_board(*board_), status_line(figures_text(), light));
        ++frames_;
    }

    void draw(uint32_t lit, const std::string& status)
    {
        BoardView view;
        view.glass = board_->panel().picture();
        view.backlight = vboard::backlight(*board_);
        view.lit = lit;
        view.status = status;
        view.last_event = last_event_;
        if (options_.on_present) {
            options_.on_present(view);
        }
        const std::vector<uint8_t> rgb = draw_board(view);
        SDL_UpdateTexture(texture_, nullptr, rgb.data(), static_cast<int>(BOARD_WIDTH * BYTES_PER_PIXEL));
        int width = 0;
        int height = 0;
        SDL_GetRendererOutputSize(renderer_, &width, &height);
        const Fit fit = fit_board(width, height);
        const SDL_Rect place{fit.x, fit.y, fit.scale * BOARD_WIDTH, fit.scale * BOARD_HEIGHT};
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, SDL_ALPHA_OPAQUE);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &place);
        SDL_RenderPresent(renderer_);
    }

    // Frames presented and virtual time passed per second of wall time, over the last second.
    void measure()
    {
        const int64_t now = wall_ns();
        const int64_t spent = now - measured_wall_ns_;
        if (spent < MEASURE_NS) {
            return;
        }
        figures_ = measured_figures(frames_, board_->now() - measured_virtual_, spent, options_.paced);
        frames_ = 0;
        measured_ = true;
        measured_wall_ns_ = now;
        measured_virtual_ = board_->now();
    }

    void restart_measure()
    {
        frames_ = 0;
        measured_ = false;
        measured_wall_ns_ = wall_ns();
        measured_virtual_ = board_->now();
    }

    [[nodiscard]] std::string figures_text() const
    {
        // Until the first second of wall time has passed there is nothing measured to show.
        if (!measured_) {
            return "- fps   -x real time";
        }
        char text[64];
        const int used = std::snprintf(text, sizeof text, "%.0f fps   %.2fx real time", figures_.fps, figures_.speed);
        return {text, used > 0 ? static_cast<std::size_t>(used) : 0};
    }

    // The virtual time, `middle` (the figures, or why the core stands still), the way the firmware
    // runs, the backlight.
    [[nodiscard]] std::string status_line(const std::string& middle, const vboard::Backlight& light) const
    {
        char text[32];
        const double seconds = static_cast<double>(board_->now()) / static_cast<double>(vboard::PS_PER_S);
        const int used = std::snprintf(text, sizeof text, "%.3f s   ", seconds);
        std::string line(text, used > 0 ? static_cast<std::size_t>(used) : 0);
        line += middle + "   " + session_.way + "   ";
        if (light.on && light.level > 0) {
            line += "backlight " +
                    std::to_string((std::min(light.level, BACKLIGHT_FULL) * PERCENT + BACKLIGHT_FULL / 2) /
                                   BACKLIGHT_FULL) +
                    "%";
        } else {
            line += "backlight off";
        }
        return line;
    }

    // --- what the person does

    void take_waiting_events()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            take(event);
        }
    }

    void take(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            take_window_event(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            take_key(event.key);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            take_mouse(event.button);
            break;
        default:
            break;
        }
    }

    void take_window_event(const SDL_WindowEvent& event)
    {
        switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // The key-ups and the mouse go to another window now: let go of everything rather than hold on.
            keys_down_.fill(0);
            mouse_holds_.reset();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            keep_whole_scale();
            break;
        default:
            break;
        }
    }

    void take_key(const SDL_KeyboardEvent& key)
    {
        if (key.repeat != 0) {
            return;
        }
        if (is_quit_key(key)) {
            closed_ = true;
            return;
        }
        if (key.keysym.sym == SDLK_F12 && key.type == SDL_KEYDOWN) {
            shot_wanted_ = true;
            return;
        }
        const KeyBinding* binding = binding_of(key.keysym.sym);
        if (binding == nullptr) {
            return;
        }
        unsigned& down = keys_down_[index_of(binding->button)];
        if (key.type == SDL_KEYDOWN) {
            ++down;
            tapped_ |= mask_of(binding->button);
        } else if (down > 0) {
            --down;
        }
    }

    // The left button holds the board's button under it until it is let go, wherever it is then.
    void take_mouse(const SDL_MouseButtonEvent& mouse)
    {
        if (mouse.button != SDL_BUTTON_LEFT) {
            return;
        }
        if (mouse.type == SDL_MOUSEBUTTONUP) {
            mouse_holds_.reset();
            return;
        }
        const Sizes z = sizes();
        const std::optional<Point> p = board_point(fit_board(z.output_w, z.output_h), {mouse.x, mouse.y}, z.window_w,
                                                   z.window_h, z.output_w, z.output_h);
        mouse_holds_ = p ? button_at(*p) : std::nullopt;
        if (mouse_holds_) {
            tapped_ |= mask_of(*mouse_holds_);
        }
    }

    // The window in the desktop's units and the renderer's output in pixels: they differ on a
    // HiDPI display.
    struct Sizes {
        int window_w = 0;
        int window_h = 0;
        int output_w = 0;
        int output_h = 0;
    };
    [[nodiscard]] Sizes sizes() const
    {
        Sizes z;
        SDL_GetWindowSize(window_, &z.window_w, &z.window_h);
        SDL_GetRendererOutputSize(renderer_, &z.output_w, &z.output_h);
        return z;
    }

    // A window resized by hand settles on the largest whole scale that fits, so the board keeps
    // its aspect and square pixels; maximised or full screen, the board is centred instead.
    void keep_whole_scale()
    {
        if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) != 0) {
            return;
        }
        const Sizes z = sizes();
        if (z.output_w <= 0 || z.output_h <= 0) {
            return;
        }
        const Fit fit = fit_board(z.output_w, z.output_h);
        const int want_w =
            static_cast<int>(std::lround(static_cast<double>(fit.scale * BOARD_WIDTH) * z.window_w / z.output_w));
        const int want_h =
            static_cast<int>(std::lround(static_cast<double>(fit.scale * BOARD_HEIGHT) * z.window_h / z.output_h));
        if (want_w != z.window_w || want_h != z.window_h) {
            SDL_SetWindowSize(window_, want_w, want_h);
        }
    }

    // A key or click that went down and up again between two refreshes still holds its button
    // for one refresh: the firmware samples the buttons every 10 ms and would never see it otherwise.
    [[nodiscard]] uint32_t wanted_buttons() const
    {
        uint32_t want = tapped_;
        for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
            if (keys_down_[i] > 0) {
                want |= 1U << i;
            }
        }
        if (mouse_holds_) {
            want |= mask_of(*mouse_holds_);
        }
        return want;
    }

    // Changes reach the board at the next whole millisecond of virtual time, so that a recording
    // in milliseconds replays them at exactly the same moment.
    void plan_changes()
    {
        if (change_planned_ || (wanted_buttons() == pressed_ && !shot_wanted_)) {
            return;
        }
        change_planned_ = true;
        board_->clock().schedule_outside_at(next_whole_ms(board_->now()), [this] { apply_changes(); });
    }

    void apply_changes()
    {
        change_planned_ = false;
        const uint64_t ms = board_->now() / vboard::PS_PER_MS;
        const uint32_t want = wanted_buttons();
        for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
            const auto button = static_cast<vboard::Button>(i);
            if ((pressed_ & ~want & mask_of(button)) != 0) {
                vboard::release(*board_, button);
                if (session_.recording != nullptr) {
                    session_.recording->release(ms, button);
                }
            }
        }
        for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
            const auto button = static_cast<vboard::Button>(i);
            if ((want & ~pressed_ & mask_of(button)) != 0) {
                vboard::press(*board_, button);
                if (session_.recording != nullptr) {
                    session_.recording->press(ms, button);
                }
            }
        }
        pressed_ = want;
        tapped_ = 0;
        if (shot_wanted_) {
            shot_wanted_ = false;
            write_shot(ms);
        }
    }

    // F12: the panel as a script's `shot` takes it, into the output folder.
    void write_shot(uint64_t ms)
    {
        const std::string name = shot_name(ms);
        const std::filesystem::path file = session_.out / name;
        std::string error;
        std::vector<uint8_t> png = png_of_rgb(visible_picture(*board_).rgb, error, session_.png_scale);
        if (error.empty()) {
            error = write_outputs({{file, std::move(png)}});
        }
        if (!error.empty()) {
            shot_failed_ = true;
            if (session_.say) {
                session_.say("F12: " + error);
            }
            return;
        }
        shots_.push_back(file.string());
        if (session_.say) {
            session_.say("wrote " + printable(file.string()));
        }
        if (session_.recording != nullptr) {
            session_.recording->shot(ms, name);
        }
    }

    // The wall time at which virtual time reaches now, paced from the anchor.
    [[nodiscard]] int64_t due_ns() const
    {
        return anchor_wall_ns_ + static_cast<int64_t>((board_->now() - anchor_virtual_) / vboard::PS_PER_NS);
    }

    // Waits, taking events as they come, until wall time has caught up with virtual time.
    void pace()
    {
        if (!options_.paced) {
            return;
        }
        const int64_t due = due_ns();
        if (wall_ns() - due > static_cast<int64_t>(MAX_LAG / vboard::PS_PER_NS)) {
            anchor_virtual_ = board_->now();
            anchor_wall_ns_ = wall_ns();
            return;
        }
        for (int64_t left = due - wall_ns(); left > 0 && !closed_; left = due - wall_ns()) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, static_cast<int>((left + NS_PER_MS - 1) / NS_PER_MS)) != 0) {
                take(event);
            }
        }
    }

    WindowOptions options_;
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_;
    vboard::Board* board_ = nullptr;
    WindowSession session_;
    std::array<unsigned, vboard::BUTTON_COUNT> keys_down_{};  // per button: its keys that are down
    std::optional<vboard::Button> mouse_holds_;               // the button under the mouse while it is down
    uint32_t tapped_ = 0;   // buttons whose keys or clicks went down since the last change
    uint32_t pressed_ = 0;  // buttons the window holds on the board
    bool change_planned_ = false;
    bool shot_wanted_ = false;
    bool shot_failed_ = false;
    bool closed_ = false;
    std::vector<std::string> shots_;
    std::string last_event_;
    vboard::Picoseconds anchor_virtual_ = 0;
    int64_t anchor_wall_ns_ = 0;
    unsigned frames_ = 0;
    bool measured_ = false;
    WindowFigures figures_;
    vboard::Picoseconds measured_virtual_ = 0;
    int64_t measured_wall_ns_ = 0;
};

void WindowCloser::operator()(Window* window) const { delete window; }

std::string key_map_text()
{
    std::string text = "keys (each holds its button while down; the mouse holds the button it is pressed on):";
    vboard::Button last{};
    bool first = true;
    for (const KeyBinding& k : KEY_BINDINGS) {
        if (first || k.button != last) {
            text += '\n';
            std::string name(vboard::BUTTON_WIRES[index_of(k.button)].name);
            name.resize(10, ' ');
            text += "  " + name + k.label;
            last = k.button;
            first = false;
        } else {
            text += std::string(" ") + k.label;
        }
    }
    text += "\n  F12       a shot of the panel into the output folder";
    text += "\n  Ctrl+Q    ends the run, as closing the window does";
    return text;
}

WindowHandle open_window(const WindowOptions& options, std::string& problem)
{
    if (!display_named()) {
        return nullptr;
    }
    // A display is named but cannot be reached (no server there, no rights): said once.
    problem = start_video();
    if (!problem.empty()) {
        SDL_Quit();
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || (!options.allow_invisible_driver && is_invisible_driver(driver))) {
        SDL_Quit();
        return nullptr;
    }
    const auto width = static_cast<int>(BOARD_WIDTH * static_cast<int>(options.scale));
    const auto height = static_cast<int>(BOARD_HEIGHT * static_cast<int>(options.scale));
    SDL_Window* window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (window != nullptr && renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (window != nullptr) {
        SDL_SetWindowMinimumSize(window, BOARD_WIDTH, BOARD_HEIGHT);
    }
    // Whole board pixels, each a square of scale x scale.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_Texture* texture =
        renderer != nullptr
            ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, BOARD_WIDTH, BOARD_HEIGHT)
            : nullptr;
    if (texture == nullptr) {
        problem = std::string("no window: ") + SDL_GetError();
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        return nullptr;
    }
    return WindowHandle(new Window(options, window, renderer, texture));
}

void attach(Window& window, vboard::Board& board, WindowSession session) { window.attach(board, std::move(session)); }

void note_event(Window& window, const std::string& line) { window.note_event(line); }

void refresh_while_held(Window& window, const std::string& why) { window.refresh_while_held(why); }

const std::vector<std::string>& shots_written(const Window& window) { return window.shots(); }

bool shot_failed(const Window& window) { return window.shot_failed(); }

bool closed(const Window& window) { return window.closed(); }

}  // namespace sim
