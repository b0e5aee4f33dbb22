// Names as a profile in callgrind's format writes them: one name a line, to the line's end, so a
// newline or another control byte in a symbol or a path is written escaped (\xHH); and source
// files inside a checkout by their path from its top, the same on every line that names a file,
// so that a reader run from the checkout finds them and lists each function once.
#pragma once

#include <map>
#include <string>

namespace emu {

// `text` with each control byte (below 0x20, and 0x7F) and each backslash before "x" escaped.
std::string callgrind_name(const std::string& text);

// Source paths relative to the checkout (the nearest folder up with a .git) that holds them;
// a path in none, or relative already, stays as it is. Remembers the folders it looked at.
class CheckoutPaths {
public:
    std::string operator()(const std::string& path);

private:
    std::string checkout_of(const std::string& folder);
    std::map<std::string, std::string> checkouts_;  // folder to its checkout ("": none)
};

}  // namespace emu
