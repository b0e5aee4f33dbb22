/*
 * Composes the whole board as an RGB image in memory and does the reverse mapping from a mouse
 * position to a button. draw_board paints a Canvas back to front: background, bezel and panel,
 * buttons, then status text. The layout constants and BUTTON_RECTS serve both directions, so what
 * is drawn and what button_at hits cannot drift apart. For a click, fit_board gives the scale and
 * offset, board_point undoes them, and button_at looks up the result. Nothing here keeps state
 * between calls.
 */
#include "sim/window/board_view.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "sim/window/bitmap_font.hpp"

namespace sim {

namespace {

constexpr int PANEL_WIDTH = static_cast<int>(vboard::PICTURE_WIDTH);
constexpr int PANEL_HEIGHT = static_cast<int>(vboard::PICTURE_HEIGHT);
constexpr int BEZEL = 3;
constexpr int MARGIN = 8;

// Two columns of buttons right of the panel: the function buttons at the top, the four
// directions as a cross at the bottom, level with the panel's lower edge.
constexpr int BUTTON_WIDTH = 58;
constexpr int BUTTON_HEIGHT = 20;
constexpr int COLUMN_LEFT = PANEL_X + PANEL_WIDTH + 10;
constexpr int COLUMN_RIGHT = COLUMN_LEFT + BUTTON_WIDTH + 6;
// Halfway between the columns, (338 + 402) / 2 = 370, so the up and down buttons straddle the gap
// between left and right.
constexpr int COLUMN_MIDDLE = (COLUMN_LEFT + COLUMN_RIGHT) / 2;
constexpr int ROW_PITCH = BUTTON_HEIGHT + 6;
constexpr int CROSS_BOTTOM = PANEL_Y + PANEL_HEIGHT - BUTTON_HEIGHT;

// In the order of vboard::Button: EXIT RECOLOUR AUX1 AUX2 LEFT RIGHT UP DOWN ZOOM_IN ZOOM_OUT.
constexpr std::array<Rect, vboard::BUTTON_COUNT> BUTTON_RECTS{{
    {COLUMN_LEFT, PANEL_Y, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_RIGHT, PANEL_Y, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_LEFT, PANEL_Y + ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_RIGHT, PANEL_Y + ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_LEFT, CROSS_BOTTOM - ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_RIGHT, CROSS_BOTTOM - ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_MIDDLE, CROSS_BOTTOM - 2 * ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_MIDDLE, CROSS_BOTTOM, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_LEFT, PANEL_Y + 2 * ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
    {COLUMN_RIGHT, PANEL_Y + 2 * ROW_PITCH, BUTTON_WIDTH, BUTTON_HEIGHT},
}};

constexpr int STATUS_X = MARGIN;
constexpr int STATUS_Y = PANEL_Y + PANEL_HEIGHT + MARGIN;
constexpr int LINE_PITCH = static_cast<int>(CELL_HEIGHT) + 1;
// The last glyph needs no spacing column, so one spacing is added before dividing: (468 - 16 + 6 -
// 5) / 6 gives 75 characters, which take 75 * 6 - 1 = 449 of the 452 pixels.
constexpr std::size_t STATUS_COLUMNS = (BOARD_WIDTH - 2 * MARGIN + CELL_WIDTH - GLYPH_WIDTH) / CELL_WIDTH;

// An equality, not a bound: a change to the panel's width, a button or a gap must be matched in
// BOARD_WIDTH, here 402 + 58 + 8 = 468.
static_assert(COLUMN_RIGHT + BUTTON_WIDTH + MARGIN == BOARD_WIDTH, "the buttons fill the board's width");
static_assert(STATUS_Y + static_cast<int>(STATUS_LINES) * LINE_PITCH <= BOARD_HEIGHT,
              "the status lines fit below the panel");

constexpr uint32_t BOARD_COLOUR = 0x1E4D2B;
constexpr uint32_t BEZEL_COLOUR = 0x101010;
constexpr uint32_t BUTTON_FACE = 0x3C3C3C;
constexpr uint32_t BUTTON_EDGE = 0x8A8A8A;
constexpr uint32_t BUTTON_LABEL = 0xE0E0E0;
constexpr uint32_t LIT_FACE = 0xFFB300;
constexpr uint32_t LIT_EDGE = 0xFFE080;
constexpr uint32_t LIT_LABEL = 0x202020;
constexpr uint32_t STATUS_COLOUR = 0xD8E8D8;
constexpr unsigned BYTES_PER_PIXEL = 3;

// Owns the pixel buffer, row by row from the top with three bytes per pixel. Drawing ends in put,
// so clipping and byte order are decided in one place.
class Canvas {
public:
    Canvas() : rgb_(static_cast<std::size_t>(BOARD_WIDTH) * BOARD_HEIGHT * BYTES_PER_PIXEL) {}

    void put(int x, int y, uint32_t colour)
    {
        // Clips to the board, so callers may draw partly outside it; without this a negative x
        // would become a huge index once cast.
        if (x < 0 || y < 0 || x >= BOARD_WIDTH || y >= BOARD_HEIGHT) {
            return;
        }
        const std::size_t at =
            (static_cast<std::size_t>(y) * BOARD_WIDTH + static_cast<std::size_t>(x)) * BYTES_PER_PIXEL;
        rgb_[at] = static_cast<uint8_t>(colour >> 16U);
        rgb_[at + 1] = static_cast<uint8_t>(colour >> 8U);
        rgb_[at + 2] = static_cast<uint8_t>(colour);
    }
    void fill(const Rect& r, uint32_t colour)
    {
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) {
                put(x, y, colour);
            }
        }
    }
    // Sets only the glyphs' own pixels, leaving the background between them as it was. There is no
    // wrapping: a line that is too long is clipped at the board's edge.
    void text(int x, int y, std::string_view line, uint32_t colour)
    {
        for (char c : line) {
            for (unsigned gy = 0; gy < GLYPH_HEIGHT; ++gy) {
                for (unsigned gx = 0; gx < GLYPH_WIDTH; ++gx) {
                    if (glyph_pixel(c, gx, gy)) {
                        put(x + static_cast<int>(gx), y + static_cast<int>(gy), colour);
                    }
                }
            }
            x += static_cast<int>(CELL_WIDTH);
        }
    }
    // Moves the buffer out without a copy; the canvas must not be drawn on afterwards.
    std::vector<uint8_t> take() { return std::move(rgb_); }

private:
    std::vector<uint8_t> rgb_;
};

uint32_t scaled_component(uint32_t component, uint32_t level)
{
    // Adding half the divisor rounds to nearest: component 255 at level 2048 gives (522240 + 2047)
    // / 4095 = 128. At full level a component comes back unchanged.
    return (component * level + BACKLIGHT_FULL / 2) / BACKLIGHT_FULL;
}

void draw_panel(Canvas& canvas, const BoardView& view)
{
    canvas.fill({PANEL_X - BEZEL, PANEL_Y - BEZEL, PANEL_WIDTH + 2 * BEZEL, PANEL_HEIGHT + 2 * BEZEL}, BEZEL_COLOUR);
    for (unsigned y = 0; y < vboard::PICTURE_HEIGHT; ++y) {
        for (unsigned x = 0; x < vboard::PICTURE_WIDTH; ++x) {
            canvas.put(PANEL_X + static_cast<int>(x), PANEL_Y + static_cast<int>(y),
                       lit_pixel(view.glass.at(x, y), view.backlight));
        }
    }
}

void draw_button(Canvas& canvas, vboard::Button button, bool lit)
{
    const Rect r = button_rect(button);
    canvas.fill(r, lit ? LIT_EDGE : BUTTON_EDGE);
    // Inset by one pixel on each side, so the fill before it remains visible as a border.
    canvas.fill({r.x + 1, r.y + 1, r.w - 2, r.h - 2}, lit ? LIT_FACE : BUTTON_FACE);
    const std::string_view label = vboard::BUTTON_WIRES[static_cast<unsigned>(button)].name;
    const int width = static_cast<int>(text_width(label));
    canvas.text(r.x + (r.w - width) / 2, r.y + (r.h - static_cast<int>(GLYPH_HEIGHT)) / 2, label,
                lit ? LIT_LABEL : BUTTON_LABEL);
}

// Splits `text` at the last space that lets the first line fit; a second line too long ends in "...".
std::array<std::string, 2> wrap_in_two(const std::string& text)
{
    std::array<std::string, 2> lines;
    if (text.size() <= STATUS_COLUMNS) {
        lines[0] = text;
        return lines;
    }
    // A space at index STATUS_COLUMNS itself still counts, since the text before it fills the
    // first line exactly.
    std::size_t cut = text.rfind(' ', STATUS_COLUMNS);
    // With no space to split at, or only a leading one that would leave the first line empty, the
    // text is cut hard at the full width.
    if (cut == std::string::npos || cut == 0) {
        cut = STATUS_COLUMNS;
    }
    lines[0] = text.substr(0, cut);
    // Drops the one space split at; after a hard cut no character is lost.
    lines[1] = text.substr(text[cut] == ' ' ? cut + 1 : cut);
    if (lines[1].size() > STATUS_COLUMNS) {
        lines[1] = lines[1].substr(0, STATUS_COLUMNS - 3) + "...";
    }
    return lines;
}

void draw_status(Canvas& canvas, const BoardView& view)
{
    const auto lines = wrap_in_two(view.last_event);
    // The status is simply cut at the line's width, with no dots, while the event gets the two
    // lines below it.
    const std::array<std::string, STATUS_LINES> text{view.status.substr(0, STATUS_COLUMNS), lines[0], lines[1]};
    for (unsigned i = 0; i < STATUS_LINES; ++i) {
        const Rect r = status_rect(i);
        canvas.text(r.x, r.y, text[i], STATUS_COLOUR);
    }
}

}  // namespace

Rect status_rect(unsigned line)
{
    return {STATUS_X, STATUS_Y + static_cast<int>(line) * LINE_PITCH, BOARD_WIDTH - 2 * MARGIN,
            static_cast<int>(CELL_HEIGHT)};
}

Rect button_rect(vboard::Button button) { return BUTTON_RECTS[static_cast<unsigned>(button)]; }

std::optional<vboard::Button> button_at(Point p)
{
    // Tests the same rectangles that are drawn; the gaps between buttons, the panel and the status
    // lines yield nothing.
    for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
        if (BUTTON_RECTS[i].contains(p.x, p.y)) {
            return static_cast<vboard::Button>(i);
        }
    }
    return std::nullopt;
}

uint32_t lit_pixel(uint32_t rgb, vboard::Backlight light)
{
    if (!light.on || light.level == 0) {
        return 0;
    }
    // A level above full scale would push a component past 255 and spill its bits into the
    // neighbouring colour.
    const uint32_t level = std::min(light.level, BACKLIGHT_FULL);
    return (scaled_component((rgb >> 16U) & 0xFFU, level) << 16U) |
           (scaled_component((rgb >> 8U) & 0xFFU, level) << 8U) | scaled_component(rgb & 0xFFU, level);
}

std::vector<uint8_t> draw_board(const BoardView& view)
{
    Canvas canvas;
    canvas.fill({0, 0, BOARD_WIDTH, BOARD_HEIGHT}, BOARD_COLOUR);
    draw_panel(canvas, view);
    for (unsigned i = 0; i < vboard::BUTTON_COUNT; ++i) {
        // Bit i of view.lit belongs to the button with enum value i, which is also its index in
        // BUTTON_RECTS.
        draw_button(canvas, static_cast<vboard::Button>(i), (view.lit & (1U << i)) != 0);
    }
    draw_status(canvas, view);
    return canvas.take();
}

Fit fit_board(int width, int height)
{
    // An output of 1000 x 700 gives min(2, 2) = 2 and the corner (32, 60). If the output is
    // smaller than the board, the scale stays 1 and the offsets turn negative, cropping both sides
    // about equally.
    const int scale = std::max(1, std::min(width / BOARD_WIDTH, height / BOARD_HEIGHT));
    return {scale, (width - scale * BOARD_WIDTH) / 2, (height - scale * BOARD_HEIGHT) / 2};
}

std::optional<Point> board_point(const Fit& fit, Point mouse, int window_w, int window_h, int output_w, int output_h)
{
    if (window_w <= 0 || window_h <= 0) {
        return std::nullopt;
    }
    // Window units to output pixels: the centre of the unit, so that a ratio of 2 lands inside.
    const auto to_pixel = [](int at, int units, int pixels) {
        return static_cast<int>((static_cast<int64_t>(at) * pixels + pixels / (2 * units)) / units);
    };
    const int px = to_pixel(mouse.x, window_w, output_w) - fit.x;
    const int py = to_pixel(mouse.y, window_h, output_h) - fit.y;
    // Must come before the division, which truncates towards zero: at scale 2, a pixel at -1 would
    // otherwise land in column 0.
    if (px < 0 || py < 0) {
        return std::nullopt;
    }
    const Point p{px / fit.scale, py / fit.scale};
    if (p.x >= BOARD_WIDTH || p.y >= BOARD_HEIGHT) {
        return std::nullopt;
    }
    return p;
}

}  // namespace sim
