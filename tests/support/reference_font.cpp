#include "tests/support/reference_font.hpp"

#include <cstdlib>
#include <string>

namespace reference {

namespace {

// One glyph per code from 32 on: its 40-bit stream as five bytes, byte 0 first, each most
// significant bit first; the stream runs through the 8 rows of 5 columns, rows not byte-aligned.
const char* const GLYPHS[96] = {
    "00 00 00 00 00",  // 0x20 space
    "23 9C 42 00 80",  // 0x21 exclamation mark
    "DE E4 00 00 00",  // 0x22 quotation mark
    "02 BE A5 7D 40",  // 0x23 number sign
    "43 A0 C1 70 80",  // 0x24 dollar sign
    "CE 44 44 4E 60",  // 0x25 percent sign
    "45 28 8A C9 A0",  // 0x26 ampersand
    "63 10 00 00 00",  // 0x27 apostrophe
    "22 10 84 20 80",  // 0x28 left parenthesis
    "41 08 42 11 00",  // 0x29 right parenthesis
    "02 9D F7 28 00",  // 0x2A asterisk
    "01 09 F2 10 00",  // 0x2B plus sign
    "00 00 00 31 88",  // 0x2C comma
    "00 01 F0 00 00",  // 0x2D hyphen-minus
    "00 00 00 31 80",  // 0x2E full stop
    "00 44 44 40 00",  // 0x2F solidus
    "74 67 5C C5 C0",  // 0x30 0
    "23 08 42 11 C0",  // 0x31 1
    "74 42 64 43 E0",  // 0x32 2
    "74 42 E0 C5 C0",  // 0x33 3
    "11 95 2F 88 40",  // 0x34 4
    "FC 21 E0 C5 C0",  // 0x35 5
    "32 21 E8 C5 C0",  // 0x36 6
    "F8 44 44 21 00",  // 0x37 7
    "74 62 E8 C5 C0",  // 0x38 8
    "74 62 F0 89 80",  // 0x39 9
    "00 18 C0 31 80",  // 0x3A colon
    "00 18 C0 31 88",  // 0x3B semicolon
    "11 11 04 10 40",  // 0x3C less-than sign
    "00 3E 00 7C 00",  // 0x3D equals sign
    "41 04 11 11 00",  // 0x3E greater-than sign
    "74 42 62 00 80",  // 0x3F question mark
    "74 6F 5B C1 C0",  // 0x40 commercial at
    "74 63 1F C6 20",  // 0x41 A
    "F4 63 E8 C7 C0",  // 0x42 B
    "74 61 08 45 C0",  // 0x43 C
    "F4 63 18 C7 C0",  // 0x44 D
    "FC 21 E8 43 E0",  // 0x45 E
    "FC 21 E8 42 00",  // 0x46 F
    "74 61 78 C5 E0",  // 0x47 G
    "8C 63 F8 C6 20",  // 0x48 H
    "71 08 42 11 C0",  // 0x49 I
    "08 42 18 C5 C0",  // 0x4A J
    "8C A9 8A 4A 20",  // 0x4B K
    "84 21 08 43 E0",  // 0x4C L
    "8E EB 18 C6 20",  // 0x4D M
    "8E 6B 38 C6 20",  // 0x4E N
    "74 63 18 C5 C0",  // 0x4F O
    "F4 63 E8 42 00",  // 0x50 P
    "74 63 1A C9 A0",  // 0x51 Q
    "F4 63 E9 46 20",  // 0x52 R
    "74 60 E0 C5 C0",  // 0x53 S
    "F9 08 42 10 80",  // 0x54 T
    "8C 63 18 C5 C0",  // 0x55 U
    "8C 63 18 A8 80",  // 0x56 V
    "8C 6B 5A D5 40",  // 0x57 W
    "8C 54 45 46 20",  // 0x58 X
    "8C 62 A2 10 80",  // 0x59 Y
    "F0 88 88 43 C0",  // 0x5A Z
    "72 10 84 21 C0",  // 0x5B left square bracket
    "04 10 41 04 00",  // 0x5C reverse solidus
    "70 84 21 09 C0",  // 0x5D right square bracket
    "22 A2 00 00 00",  // 0x5E circumflex accent
    "00 00 00 00 1F",  // 0x5F low line
    "63 08 00 00 00",  // 0x60 grave accent
    "00 1C 17 C5 E0",  // 0x61 a
    "84 3D 18 C7 C0",  // 0x62 b
    "00 1D 18 45 C0",  // 0x63 c
    "08 5F 18 C5 E0",  // 0x64 d
    "00 1D 1F 41 C0",  // 0x65 e
    "32 11 E4 21 00",  // 0x66 f
    "00 1F 18 BC 2E",  // 0x67 g
    "84 39 29 4A 40",  // 0x68 h
    "20 08 42 10 C0",  // 0x69 i
    "10 0C 21 0A 4C",  // 0x6A j
    "84 25 4C 52 40",  // 0x6B k
    "21 08 42 10 C0",  // 0x6C l
    "00 35 5A C6 20",  // 0x6D m
    "00 39 29 4A 40",  // 0x6E n
    "00 1D 18 C5 C0",  // 0x6F o
    "00 3D 18 C7 D0",  // 0x70 p
    "00 1F 18 C5 E1",  // 0x71 q
    "00 2C 94 23 80",  // 0x72 r
    "00 1D 07 05 C0",  // 0x73 s
    "02 3C 84 28 80",  // 0x74 t
    "00 25 29 59 40",  // 0x75 u
    "00 23 18 A8 80",  // 0x76 v
    "00 23 1A FD 40",  // 0x77 w
    "00 25 26 4A 40",  // 0x78 x
    "00 25 29 38 98",  // 0x79 y
    "00 3C 26 43 C0",  // 0x7A z
    "32 11 84 20 C0",  // 0x7B left curly bracket
    "21 08 02 10 80",  // 0x7C vertical line
    "60 84 31 09 80",  // 0x7D right curly bracket
    "55 00 00 00 00",  // 0x7E tilde
    "00 00 00 00 00",  // 0x7F delete
};

constexpr unsigned FIRST_CODE = 32;
constexpr unsigned COLUMNS = 5;
constexpr unsigned WIDTH = 320;
constexpr unsigned HEIGHT = 240;
constexpr unsigned TITLE_X = 130;
constexpr unsigned TITLE_Y = 116;
constexpr unsigned ADVANCE = 6;
constexpr uint16_t WHITE = 0xFFFF;

unsigned glyph_byte(uint8_t code, unsigned n)
{
    const std::string bytes = GLYPHS[code - FIRST_CODE];
    return static_cast<unsigned>(std::strtoul(bytes.substr(3 * n, 2).c_str(), nullptr, 16));
}

}  // namespace

bool glyph_pixel(uint8_t code, unsigned column, unsigned row)
{
    const unsigned k = row * COLUMNS + column;
    return ((glyph_byte(code, k / 8) >> (7 - k % 8)) & 1U) != 0;
}

std::vector<uint16_t> title_screen()
{
    std::vector<uint16_t> screen(WIDTH * HEIGHT, 0);
    const std::string title = "MANDELBROT";
    for (unsigned i = 0; i < title.size(); ++i) {
        for (unsigned row = 0; row < 8; ++row) {
            for (unsigned column = 0; column < COLUMNS; ++column) {
                if (glyph_pixel(static_cast<uint8_t>(title[i]), column, row)) {
                    screen[(TITLE_Y + row) * WIDTH + TITLE_X + ADVANCE * i + column] = WHITE;
                }
            }
        }
    }
    return screen;
}

}  // namespace reference
