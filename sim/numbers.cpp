/*
 * Turns comma-separated text into lists of numbers, or into a message that says what is wrong with
 * it. The four parse functions share one template, which splits the text, trims each item,
 * converts it in full and hands the list over only when the last item has passed. An empty result
 * string means success.
 */
#include "sim/numbers.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace sim {

namespace {

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::vector<std::string_view> items_of(std::string_view text)
{
    // There is one item more than there are commas: "1,,2" gives "1", "" and "2", and an empty
    // text gives one empty item, which is refused later as not a number.
    std::vector<std::string_view> items;
    for (;;) {
        const auto comma = text.find(',');
        items.push_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(comma + 1);
    }
}

// The whole item must be the number.
template <typename T>
std::optional<T> number_of(std::string_view item, int base = 10)
{
    T value{};
    const char* end = item.data() + item.size();
    std::from_chars_result r{};
    if constexpr (std::is_floating_point_v<T>) {
        (void)base;
        // from_chars takes a minus but no plus, so a leading plus is dropped first; `end` stays
        // right because only the start moves.
        if (!item.empty() && item.front() == '+') {
            item.remove_prefix(1);
        }
        r = std::from_chars(item.data(), end, value);
    } else {
        r = std::from_chars(item.data(), end, value, base);
    }
    // from_chars stops quietly at the first character it cannot use, so "12x" leaves ptr short of
    // the end and is refused; a value too large for T shows in ec.
    if (item.empty() || r.ec != std::errc{} || r.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint32_t> word_of(std::string_view item)
{
    // 0x10 is 16, while 010 has no such prefix and is decimal 10; a bare 0x goes to the decimal
    // branch and fails there at the x.
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
        return number_of<uint32_t>(item.substr(2), 16);
    }
    return number_of<uint32_t>(item, 10);
}

std::string count_error(std::size_t count, std::size_t got)
{
    return "expected " + std::to_string(count) + " comma-separated values, got " + std::to_string(got);
}

constexpr std::size_t ANY_COUNT = 0;

template <typename T>
std::string parse_list(std::string_view text, std::size_t count, std::vector<T>& values, const char* what)
{
    const auto items = items_of(text);
    if (count != ANY_COUNT && items.size() != count) {
        return count_error(count, items.size());
    }
    std::vector<T> parsed;
    for (std::string_view item : items) {
        std::optional<T> v;
        if constexpr (std::is_floating_point_v<T>) {
            v = number_of<T>(item);
            // from_chars also reads "inf" and "nan" as numbers; they stop here.
            if (v && !std::isfinite(*v)) {
                v.reset();
            }
        } else {
            v = word_of(item);
        }
        if (!v) {
            return "'" + std::string(item) + "' is not " + what;
        }
        parsed.push_back(*v);
    }
    // Reached only when every item is good, so a refused text leaves the caller's list as it was.
    values = std::move(parsed);
    return {};
}

}  // namespace

std::string parse_reals(std::string_view text, std::size_t count, std::vector<double>& values)
{
    return parse_list(text, count, values, "a finite number");
}

// Reads straight into float, so 1e39, which a double can hold, is out of range here.
std::string parse_singles(std::string_view text, std::size_t count, std::vector<float>& values)
{
    return parse_list(text, count, values, "a finite number");
}

std::string parse_words(std::string_view text, std::size_t count, std::vector<uint32_t>& values)
{
    return parse_list(text, count, values, "a 32-bit word (decimal or 0x...)");
}

std::string parse_word_list(std::string_view text, std::vector<uint32_t>& values)
{
    return parse_list(text, ANY_COUNT, values, "a 32-bit word (decimal or 0x...)");
}

}  // namespace sim
