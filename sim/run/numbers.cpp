/*
 * Reads comma-separated text into doubles, floats or 32-bit words, and returns an empty string or
 * a message that says what is wrong. The public functions all go through parse_list, which splits
 * and trims the text, checks the count and converts item by item with the reader for the value's
 * type. Each reader gives back a value or a reason, and the first reason ends the parse.
 */
#include "sim/run/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>

#include "sim/output/printable.hpp"

namespace sim {

namespace {

std::string_view trimmed(std::string_view s)
{
    // Blanks inside an item stay, so "1 2" reaches the readers whole and is refused there.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::vector<std::string_view> items_of(std::string_view text)
{
    std::vector<std::string_view> items;
    for (;;) {
        // There is one item more than there are commas: "1,,2" gives three with an empty one in
        // the middle, and empty text gives one empty item. The readers refuse empty items.
        const auto comma = text.find(',');
        items.push_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(comma + 1);
    }
}

// Why an item is not a value of its kind, or nothing when it is one.
template <typename T>
struct Parsed {
    std::optional<T> value;
    // Starts with a space, because parse_list appends it directly to the quoted item.
    std::string why;
};

constexpr const char* REAL = "a finite number";
constexpr const char* WORD = "a 32-bit word (decimal or 0x...)";

std::string quoted(std::string_view item) { return "'" + printable(item) + "'"; }

Parsed<double> real_of(std::string_view item)
{
    // from_chars takes no leading plus sign, so one is removed first.
    if (!item.empty() && item.front() == '+') {
        item.remove_prefix(1);
    }
    double value = 0;
    const char* end = item.data() + item.size();
    const auto r = std::from_chars(item.data(), end, value);
    // An item must be used up to its end, so "1.5x" is refused. Out of range passes on from here,
    // to get a more exact message below.
    if (item.empty() || r.ptr != end || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range)) {
        return {std::nullopt, " is not " + std::string(REAL)};
    }
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars says only "out of range"; strtod tells an overflow (HUGE_VAL) from an underflow.
        const double rough = std::strtod(std::string(item).c_str(), nullptr);
        // For 1e999 strtod gives HUGE_VAL, for 1e-999 zero or something close to it; fabs covers
        // the negative overflow.
        return {std::nullopt, std::fabs(rough) == HUGE_VAL ? " is too large" : " is too small (too close to 0)"};
    }
    // from_chars also reads "inf" and "nan" without an error, so they have to be turned away here.
    if (!std::isfinite(value)) {
        return {std::nullopt, " is not " + std::string(REAL)};
    }
    return {value, ""};
}

Parsed<float> single_of(std::string_view item)
{
    const Parsed<double> real = real_of(item);
    if (!real.value) {
        return {std::nullopt, real.why};
    }
    const double v = *real.value;
    // Checked before the cast, since converting a double beyond float's range is undefined: 1e39
    // stops here, as the largest float is about 3.4e38.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        return {std::nullopt, " is too large for single precision"};
    }
    // Without this a tiny value such as 1e-60 would silently become 0. A zero that was written as
    // such is let through.
    if (v != 0 && std::fabs(v) < static_cast<double>(std::numeric_limits<float>::denorm_min())) {
        return {std::nullopt, " is too small for single precision (too close to 0)"};
    }
    return {static_cast<float>(v), ""};
}

Parsed<uint32_t> word_of(std::string_view item)
{
    int base = 10;
    std::string_view digits = item;
    // A bare "0x" is too short to count as a prefix; it is read as decimal, stops at the x and is
    // refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // from_chars reads no minus sign into an unsigned type, so without this "-1" would only be
    // called no word.
    if (!digits.empty() && digits.front() == '-') {
        return {std::nullopt, " is negative; a word is 0 ... 4294967295 (0xFFFFFFFF)"};
    }
    uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto r = std::from_chars(digits.data(), end, value, base);
    if (digits.empty() || r.ptr != end || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range)) {
        return {std::nullopt, " is not " + std::string(WORD)};
    }
    if (r.ec == std::errc::result_out_of_range) {
        return {std::nullopt, " is too large for a 32-bit word (at most 4294967295, 0xFFFFFFFF)"};
    }
    return {value, ""};
}

template <typename T>
Parsed<T> value_of(std::string_view item)
{
    // Whatever is neither double nor float goes to word_of, so a further type needs its own
    // branch.
    if constexpr (std::is_same_v<T, double>) {
        return real_of(item);
    } else if constexpr (std::is_same_v<T, float>) {
        return single_of(item);
    } else {
        return word_of(item);
    }
}

std::string count_error(std::size_t count, std::size_t got)
{
    return "expected " + std::to_string(count) + " comma-separated values, got " + std::to_string(got);
}

// Zero is free to mean "no check", because items_of returns at least one item.
constexpr std::size_t ANY_COUNT = 0;

template <typename T>
std::string parse_list(std::string_view text, std::size_t count, std::vector<T>& values)
{
    const auto items = items_of(text);
    if (count != ANY_COUNT && items.size() != count) {
        return count_error(count, items.size());
    }
    std::vector<T> parsed;
    for (std::string_view item : items) {
        const Parsed<T> v = value_of<T>(item);
        if (!v.value) {
            return quoted(item) + v.why;
        }
        parsed.push_back(*v.value);
    }
    // Assigned only once every item has parsed, so after an error the caller's vector still holds
    // its old contents.
    values = std::move(parsed);
    return {};
}

}  // namespace

std::string parse_reals(std::string_view text, std::size_t count, std::vector<double>& values)
{
    return parse_list(text, count, values);
}

std::string parse_singles(std::string_view text, std::size_t count, std::vector<float>& values)
{
    return parse_list(text, count, values);
}

std::string parse_words(std::string_view text, std::size_t count, std::vector<uint32_t>& values)
{
    return parse_list(text, count, values);
}

std::string parse_word_list(std::string_view text, std::vector<uint32_t>& values)
{
    return parse_list(text, ANY_COUNT, values);
}

}  // namespace sim
