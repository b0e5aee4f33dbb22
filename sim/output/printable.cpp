/*
 * Turns any bytes into text that can be shown on a terminal or pasted into a shell. printable
 * walks the text one sequence at a time, copying ASCII and well-formed UTF-8 and writing other
 * bytes as \xNN. shell_word picks the lightest of three quotings that still gives the same word
 * back.
 */
#include "sim/output/printable.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t DELETE = 0x7F;
constexpr uint8_t CONTINUATION_MASK = 0xC0;
constexpr uint8_t CONTINUATION = 0x80;
constexpr uint32_t FIRST_AFTER_C1 = 0xA0;  // U+0080 ... U+009F are the C1 controls
constexpr uint32_t FIRST_SURROGATE = 0xD800;
constexpr uint32_t LAST_SURROGATE = 0xDFFF;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

// A lead byte matches when its bits under `mask` equal `value`; the bits outside the mask begin
// the code point, and `length` counts the lead byte too.
struct Lead {
    uint8_t mask;
    uint8_t value;
    std::size_t length;
    uint32_t smallest;  // below it the sequence is an overlong form
};
constexpr Lead LEADS[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The length of the well-formed, showable UTF-8 sequence at the start of `text`, or 0.
std::size_t showable_sequence(std::string_view text)
{
    const auto first = static_cast<uint8_t>(text[0]);
    for (const Lead& lead : LEADS) {
        if ((first & lead.mask) != lead.value) {
            continue;
        }
        if (text.size() < lead.length) {
            return 0;
        }
        // For C3 A9 the lead leaves 3, and the loop makes it (3 << 6) | 0x29 = 0xE9, which is
        // U+00E9.
        uint32_t code = first & static_cast<uint8_t>(~lead.mask);
        for (std::size_t i = 1; i < lead.length; ++i) {
            const auto byte = static_cast<uint8_t>(text[i]);
            if ((byte & CONTINUATION_MASK) != CONTINUATION) {
                return 0;
            }
            code = (code << 6U) | (byte & static_cast<uint8_t>(~CONTINUATION_MASK));
        }
        // C0 AF decodes to 0x2F, below the 0x80 of a two-byte form, and is refused as overlong; C2
        // 85 is well formed but is U+0085, a control.
        const bool showable = code >= lead.smallest && code >= FIRST_AFTER_C1 && code <= LAST_CODE_POINT &&
                              (code < FIRST_SURROGATE || code > LAST_SURROGATE);
        return showable ? lead.length : 0;
    }
    // No lead matched: a stray continuation byte, or a byte from 0xF8 up.
    return 0;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<uint8_t>(text[0]);
        const std::size_t sequence = byte >= CONTINUATION ? showable_sequence(text) : 0;
        // A bad byte is escaped alone and the next one is tried afresh, so a broken sequence does
        // not swallow good text after it.
        std::size_t length = 1;
        if (byte >= FIRST_PRINTABLE && byte < DELETE) {
            shown += static_cast<char>(byte);
        } else if (sequence != 0) {
            length = sequence;
            shown.append(text.substr(0, length));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            shown += escape;
        }
        text.remove_prefix(length);
    }
    return shown;
}

std::string shell_word(std::string_view word)
{
    const auto plain = [](unsigned char c) {
        // strchr also finds the terminating zero of its string, so without the test for 0 a NUL
        // byte would count as plain.
        return std::isalnum(c) != 0 || (c != 0 && std::strchr("_./,:=+-@%", c) != nullptr);
    };
    // An empty word is not plain: it has to come out as '' or the shell would drop it.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) {
        return std::string(word);
    }
    const auto control = [](unsigned char c) { return c < FIRST_PRINTABLE || c == DELETE; };
    if (std::none_of(word.begin(), word.end(), control)) {
        std::string quoted = "'";
        for (char c : word) {
            // Nothing can be escaped inside single quotes, so they are closed, an escaped quote is
            // added and they are opened again: it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    // This form, known to bash and similar shells, can spell control bytes as \xNN. Backslash is
    // special in it, so it is escaped along with the quote.
    std::string quoted = "$'";
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (control(u)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", u);
            quoted += escape;
        } else if (c == '\'' || c == '\\') {
            quoted += std::string("\\") + c;
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace sim
