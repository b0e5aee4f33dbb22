// A profile in callgrind's format, as KCachegrind and callgrind_annotate read it: cost per
// function and source line, and every call with its count and inclusive cost.
#pragma once

#include <string>

#include "emu/image/code_map.hpp"
#include "emu/profile/profiler.hpp"

namespace emu {

// `command` is what ran (the file's "cmd:").
std::string callgrind_text(const Profile& profile, const CodeMap& code, const std::string& command);

}  // namespace emu
