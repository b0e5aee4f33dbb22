// Text from outside (a script, a command line, a file name) made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// `text` with every byte a terminal would act on or cannot show written as \xNN: control
// characters (escape sequences among them), DEL, the C1 controls and bytes that are not UTF-8.
// Printable ASCII and well-formed UTF-8 pass unchanged; so does a backslash, as itself.
std::string printable(std::string_view text);

// `word` as it must be typed as one word of a shell command line: unchanged when it needs no
// quoting, else in single quotes, or as $'...' with control characters written as \xNN, so that
// the command stays one line and pastes back as the same word.
std::string shell_word(std::string_view word);

}  // namespace sim
