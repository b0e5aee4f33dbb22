/*
 * Escapes names for the profile and shortens source paths. Escaping works on the text alone;
 * shortening walks up the folders on disk until it finds the mark, and keeps each folder's answer
 * for later paths.
 */
#include "emu/profile/profile_names.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace emu {

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr const char* CHECKOUT_MARK = ".git";  // a folder in a clone, a file in a worktree

bool is_control(unsigned char c) { return c < FIRST_PRINTABLE || c == DELETE; }

std::string escaped(unsigned char c)
{
    char text[sizeof "\\xFF"];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    return text;
}

}  // namespace

std::string callgrind_name(const std::string& text)
{
    std::string written;
    written.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A backslash that would read as the start of an escape is escaped itself.
        const bool reads_as_escape = c == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
        // A newline becomes \x0A, while a literal \x in the text becomes \x5Cx, so the two stay
        // distinct. Bytes from 0x80 up pass unchanged.
        written += is_control(c) || reads_as_escape ? escaped(c) : std::string(1, text[i]);
    }
    return written;
}

std::string CheckoutPaths::operator()(const std::string& path)
{
    const std::filesystem::path file(path);
    if (!file.is_absolute()) {
        return path;
    }
    // Normalized first, so that /a/b/../c is searched upwards as /a/c, not through /a/b.
    const std::string checkout = checkout_of(file.parent_path().lexically_normal().string());
    if (checkout.empty()) {
        return path;
    }
    return file.lexically_normal().lexically_relative(checkout).string();
}

std::string CheckoutPaths::checkout_of(const std::string& folder)
{
    if (const auto known = checkouts_.find(folder); known != checkouts_.end()) {
        return known->second;
    }
    std::error_code error;
    std::string checkout;
    const std::filesystem::path here(folder);
    // With the error code, a folder that cannot be examined counts as having no mark instead of
    // throwing.
    if (std::filesystem::exists(here / CHECKOUT_MARK, error)) {
        checkout = folder;
    } else if (here.has_relative_path()) {
        checkout = checkout_of(here.parent_path().string());
    }
    // Stored even when empty, so folders in no checkout are not walked again.
    checkouts_.emplace(folder, checkout);
    return checkout;
}

}  // namespace emu
