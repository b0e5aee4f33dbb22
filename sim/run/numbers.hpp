// Lists of numbers on the command line: "A,B,C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Each returns "" and fills `values` with exactly `count` values, or returns what is wrong.
// Real numbers must be finite; words are decimal or 0x... hexadecimal, 0 ... 0xFFFFFFFF.
std::string parse_reals(std::string_view text, std::size_t count, std::vector<double>& values);
std::string parse_singles(std::string_view text, std::size_t count, std::vector<float>& values);
std::string parse_words(std::string_view text, std::size_t count, std::vector<uint32_t>& values);
// Any number of words, one at least.
std::string parse_word_list(std::string_view text, std::vector<uint32_t>& values);

}  // namespace sim
