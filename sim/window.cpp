/*
 * Shows the board's screen in an SDL window and turns keys into button presses. `open_window`
 * makes the window, and `attach` ties it to a board by scheduling the first refresh on the board's
 * clock; each refresh then schedules the next. A refresh draws the picture, takes events, waits
 * for wall time to catch up, and only then passes button changes to the board. Event handling
 * merely notes key counts and a closed flag, which the refresh acts on at its end.
 */
#include "sim/window.hpp"

#include <SDL.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "host/runner.hpp"
#include "sim/screen.hpp"
#include "vboard/buttons.hpp"
#include "vboard/ltdc.hpp"

namespace sim {

namespace {

constexpr const char* TITLE = "mandelsim";
constexpr unsigned BYTES_PER_PIXEL = 3;
constexpr int64_t NS_PER_MS = 1'000'000;
// Frame rates outside this band are a controller still being set up, not a panel to follow.
constexpr double MIN_FRAME_RATE_HZ = 10.0;
constexpr double MAX_FRAME_RATE_HZ = 240.0;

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
// One bit per button in a 32-bit mask, so button indexes must stay below 32.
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
    // A variable that is set but empty counts as not set.
    return value != nullptr && *value != '\0';
}

// Without a display named in the environment SDL would probe every driver in turn, and the
// Wayland client library complains on stderr when it finds no session; a headless run stays quiet.
bool display_named() { return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("SDL_VIDEODRIVER"); }

bool is_invisible_driver(std::string_view driver) { return driver == "dummy" || driver == "offscreen"; }

int64_t wall_ns()
{
    // The steady clock does not jump when the system time is changed, which would upset the
    // pacing.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One frame of the panel while the controller scans out; a steady 60 Hz otherwise.
vboard::Picoseconds refresh_period(vboard::Board& board)
{
    const vboard::Ltdc& ltdc = board.get<vboard::Ltdc>();
    const double hz = ltdc.enabled() ? ltdc.frame_rate_hz() : 0.0;
    // Written as a negated "inside the band" so that a NaN rate also falls back to IDLE_REFRESH. A
    // rate of 60 Hz gives 16,666,666,667 ps.
    if (!(hz >= MIN_FRAME_RATE_HZ && hz <= MAX_FRAME_RATE_HZ)) {
        return IDLE_REFRESH;
    }
    return static_cast<vboard::Picoseconds>(std::llround(static_cast<double>(vboard::PS_PER_S) / hz));
}

}  // namespace

// Owns the three SDL handles and SDL itself, from construction to destruction. Apart from the
// destructor, its methods need a board, so nothing happens until `attach`. The scheduled refresh
// captures `this`, so the window must outlive the clock's use of that event.
class Window {
public:
    Window(const WindowOptions& options, SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
        : options_(options), window_(window), renderer_(renderer), texture_(texture)
    {
    }
    ~Window()
    {
        // The order matters: the texture belongs to the renderer and the renderer to the window,
        // and SDL_Quit has to come last.
        SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    // A copy would destroy the same SDL handles a second time.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void attach(vboard::Board& board)
    {
        board_ = &board;
        // This pair says which virtual moment matches which wall moment; `pace` measures from it.
        anchor_virtual_ = board.now();
        anchor_wall_ns_ = wall_ns();
        schedule_next();
    }

private:
    void refresh()
    {
        if (options_.on_refresh) {
            options_.on_refresh(*board_);
        }
        present();
        take_waiting_events();
        // Pacing comes before `apply_keys` so that keys taken during the wait reach the board in
        // this refresh, not in the next one.
        pace();
        apply_keys();
        // Thrown from here, inside a clock event, to end the run; no further refresh is scheduled.
        if (closed_) {
            throw host::StopRun{};
        }
        schedule_next();
    }

    void schedule_next()
    {
        // The period is asked for anew each time, so the window follows the panel when the
        // firmware changes its timing.
        board_->clock().schedule_at(board_->now() + refresh_period(*board_), [this] { refresh(); });
    }

    void present()
    {
        const Picture picture = visible_picture(*board_);
        // The last argument is the length of one row in bytes: three per pixel, with no padding.
        SDL_UpdateTexture(texture_, nullptr, picture.rgb.data(), static_cast<int>(SCREEN_WIDTH * BYTES_PER_PIXEL));
        SDL_RenderClear(renderer_);
        // Null rectangles mean the whole texture onto the whole window; this is where the scaling
        // happens.
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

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
            // Losing the focus clears the key counts but not `tapped_`, so a key tapped just
            // before still gets its one refresh.
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                closed_ = true;
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // The key-ups go to another window now: let go of everything rather than hold on.
                keys_down_.fill(0);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            take_key(event.key);
            break;
        default:
            break;
        }
    }

    void take_key(const SDL_KeyboardEvent& key)
    {
        const KeyBinding* binding = binding_of(key.keysym.sym);
        // Auto-repeat sends more key-downs without key-ups; counting them would leave the button
        // held after the key is let go.
        if (binding == nullptr || key.repeat != 0) {
            return;
        }
        // A count rather than a flag, since several keys share a button: with "+" and PageUp both
        // down it is 2, and letting go of one leaves ZOOM_IN held. The test for zero below matters
        // after a focus loss, when a late key-up would otherwise wrap the count.
        unsigned& down = keys_down_[index_of(binding->button)];
        if (key.type == SDL_KEYDOWN) {
            ++down;
            tapped_ |= mask_of(binding->button);
        } else if (down > 0) {
            --down;
        }
    }

    // A key that went down and up again between two refreshes still holds its button for one
    // refresh: the firmware samples the buttons every 10 ms and would never see it otherwise.
    void apply_keys()
    {
        for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
            const auto button = static_cast<vboard::Button>(i);
            // The board is told only about differences between what is wanted and what it has. For
            // a quick tap of LEFT the count is 0 but the bit is set, so this refresh presses it;
            // the bit is then cleared, and the next refresh releases it.
            const bool want = keys_down_[i] > 0 || (tapped_ & mask_of(button)) != 0;
            const bool have = (pressed_ & mask_of(button)) != 0;
            if (want && !have) {
                vboard::press(*board_, button);
                pressed_ |= mask_of(button);
            } else if (!want && have) {
                vboard::release(*board_, button);
                pressed_ &= ~mask_of(button);
            }
        }
        tapped_ = 0;
    }

    // Waits, taking events as they come, until wall time has caught up with virtual time.
    void pace()
    {
        if (!options_.paced) {
            return;
        }
        // How far the board has run since the anchor, in nanoseconds; the anchor's wall time plus
        // this is when the present moment is due.
        const auto ahead_ns = static_cast<int64_t>((board_->now() - anchor_virtual_) / vboard::PS_PER_NS);
        const int64_t due_ns = anchor_wall_ns_ + ahead_ns;
        // When the run is too far behind, the anchor moves to now and the lost time is given up.
        // Otherwise the board would race through the backlog with no waiting at all.
        if (wall_ns() - due_ns > static_cast<int64_t>(MAX_LAG / vboard::PS_PER_NS)) {
            anchor_virtual_ = board_->now();
            anchor_wall_ns_ = wall_ns();
            return;
        }
        // An event ends a wait early, so the time left is worked out again each round; closing the
        // window stops the waiting at once.
        for (int64_t left = due_ns - wall_ns(); left > 0 && !closed_; left = due_ns - wall_ns()) {
            SDL_Event event;
            // Rounded up to whole milliseconds: 2,300,000 ns waits 3 ms. Rounded down, a rest
            // below 1 ms would become a timeout of 0 and the loop would spin.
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
    std::array<unsigned, vboard::BUTTON_COUNT> keys_down_{};  // per button: its keys that are down
    uint32_t tapped_ = 0;   // buttons whose keys went down since the last refresh
    uint32_t pressed_ = 0;  // buttons held on the board
    bool closed_ = false;
    vboard::Picoseconds anchor_virtual_ = 0;
    int64_t anchor_wall_ns_ = 0;
};

// The delete has to stand where `Window` is a complete type, or its destructor would not run.
void WindowCloser::operator()(Window* window) const { delete window; }

std::string key_map_text()
{
    std::string text = "keys (each holds its button while down; closing the window ends the run):";
    vboard::Button last{};
    // `last` starts as the button with value 0, which could be the first one in the table; the
    // flag makes sure that the first entry still opens a line.
    bool first = true;
    for (const KeyBinding& k : KEY_BINDINGS) {
        // Only neighbours are compared, so the bindings of one button must stand together in the
        // table to share a line.
        if (first || k.button != last) {
            text += '\n';
            std::string name(vboard::BUTTON_WIRES[index_of(k.button)].name);
            // Pads the name to a column of 10 characters; a longer name would be cut.
            name.resize(10, ' ');
            text += "  " + name + k.label;
            last = k.button;
            first = false;
        } else {
            text += std::string(" ") + k.label;
        }
    }
    return text;
}

// Null with `problem` untouched means there is no display to use, which is not an error. Null with
// `problem` set means a display was there but the window could not be made. On success the handle
// owns everything created here.
WindowHandle open_window(const WindowOptions& options, std::string& problem)
{
    if (!display_named()) {
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SDL_Quit();
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    // An invisible driver would open a window that nobody sees or can close, so it counts as no
    // display unless the options allow it.
    if (driver == nullptr || (!options.allow_invisible_driver && is_invisible_driver(driver))) {
        SDL_Quit();
        return nullptr;
    }
    const auto width = static_cast<int>(SCREEN_WIDTH * options.scale);
    const auto height = static_cast<int>(SCREEN_HEIGHT * options.scale);
    SDL_Window* window =
        SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    // If the default choice gives no renderer, SDL's software one is tried before giving up.
    if (window != nullptr && renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    // Whole panel pixels, each a square of scale x scale.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The texture keeps the panel's own size; only the window is larger by `scale`.
    SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                                                   SDL_TEXTUREACCESS_STREAMING,
                                                                   static_cast<int>(SCREEN_WIDTH),
                                                                   static_cast<int>(SCREEN_HEIGHT))
                                               : nullptr;
    if (texture == nullptr) {
        // A failure in any of the three steps ends up here, because each is skipped when the one
        // before gave null. The error text is copied first, since the clean-up calls could replace
        // it.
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

void attach(Window& window, vboard::Board& board) { window.attach(board); }

}  // namespace sim
