/*
 * Checks that a word quoted by shell_word is what bash reads back as that same word. Each case is
 * quoted, compared with the expected spelling where one is given, checked to hold no newline, and
 * then run through a real bash, whose output must equal the original word.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/output/printable.hpp"

namespace {

// What bash makes of `typed` as one word: printf's argument, written back byte for byte.
std::string as_bash_reads(const std::string& typed)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "mandelsim_shell_word.sh";
    // The word goes into a script file because popen's own shell would otherwise interpret it
    // first, and the $'...' form needs bash.
    std::ofstream(file) << "printf '%s' " << typed << '\n';
    std::string read;
    if (FILE* out = ::popen(("bash " + file.string()).c_str(), "r")) {
        char buffer[256];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
            read.append(buffer, n);
        }
        ::pclose(out);
    }
    std::filesystem::remove(file);
    return read;
}

TEST(ShellWord, IsTypedOnOneLineAndReadBackAsTheSameWord)
{
    const struct {
        std::string word;
        const char* typed;  // null: only the round trip is checked
    } cases[] = {
        {"out/replay-1.txt", "out/replay-1.txt"},
        {"sp ace", "'sp ace'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"a\nshot x.png", "$'a\\x0Ashot x.png'"},
        {"tab\there\\ 'q'", nullptr},
        {"$(echo gone)`true`;*", nullptr},
    };
    for (const auto& c : cases) {
        const std::string typed = sim::shell_word(c.word);
        SCOPED_TRACE(typed);
        if (c.typed != nullptr) {
            EXPECT_EQ(typed, c.typed);
        }
        EXPECT_EQ(typed.find('\n'), std::string::npos);
        EXPECT_EQ(as_bash_reads(typed), c.word);
    }
}

}  // namespace
