/*
 * Checks how script text becomes a list of commands, or one error that names the line. Each test
 * hands a text and an output folder to sim::parse_script, then looks either at the commands, with
 * their times, buttons and files, or at the error. The parser checks output names against the real
 * file system, so the fixture makes a folder on disk before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "sim/script/script.hpp"

namespace {

namespace fs = std::filesystem;

class ScriptParsing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the path, so each relies on TearDown() having removed it.
        out = fs::temp_directory_path() / ("mandelsim-script-" + std::to_string(::getpid()));
        // The parser refuses an output whose folder does not exist, so "sub" has to be there for
        // sub/frame.raw, and for the case where the name itself is a folder.
        fs::create_directories(out / "sub");
    }
    void TearDown() override { fs::remove_all(out); }
    fs::path out;
};

TEST_F(ScriptParsing, ReadsEveryCommandWithItsDefaults)
{
    const auto parsed = sim::parse_script(
        "# a comment\n"
        "wait 500\n"
        "\n"
        "press LEFT ZOOM_IN   # two at once\n"
        "release LEFT\n"
        "tap EXIT\n"
        "tap RECOLOUR 120\n"
        "idle\n"
        "idle 250\n"
        "shot title.png\n"
        "dump sub/frame.raw\n",
        out);
    ASSERT_TRUE(parsed.script) << parsed.error;
    const auto& c = parsed.script->commands;
    ASSERT_EQ(c.size(), 9U);
    EXPECT_EQ(c[0].op, sim::Op::wait);
    EXPECT_EQ(c[0].ms, 500U);
    EXPECT_EQ(c[0].line, 2U);
    EXPECT_EQ(c[1].buttons, (std::vector<vboard::Button>{vboard::Button::LEFT, vboard::Button::ZOOM_IN}));
    EXPECT_EQ(c[3].ms, sim::TAP_DEFAULT_MS);
    EXPECT_EQ(c[4].ms, 120U);
    EXPECT_EQ(c[5].ms, sim::IDLE_DEFAULT_MS);
    EXPECT_EQ(c[6].ms, 250U);
    EXPECT_EQ(c[7].file, out / "title.png");
    EXPECT_EQ(c[8].file, out / "sub/frame.raw");
}

TEST_F(ScriptParsing, ButtonsInAnyCaseAndQuotedNamesWithSpaces)
{
    // Buttons keep the order they were written in. Inside quotes a # belongs to the name; outside
    // it starts a comment.
    const auto parsed = sim::parse_script(
        "press zoom_in Left\n"
        "tap Recolour 20\n"
        "shot \"my first view.png\"   # a comment\n"
        "dump \"sub/frame #2.raw\"\n"
        "shot plain.png\n",
        out);
    ASSERT_TRUE(parsed.script) << parsed.error;
    const auto& c = parsed.script->commands;
    ASSERT_EQ(c.size(), 5U);
    EXPECT_EQ(c[0].buttons, (std::vector<vboard::Button>{vboard::Button::ZOOM_IN, vboard::Button::LEFT}));
    EXPECT_EQ(c[1].buttons, (std::vector<vboard::Button>{vboard::Button::RECOLOUR}));
    EXPECT_EQ(c[2].file, out / "my first view.png");
    EXPECT_EQ(c[3].file, out / "sub/frame #2.raw");
    EXPECT_EQ(c[4].file, out / "plain.png");
}

TEST_F(ScriptParsing, ABadLineIsNamedWithWhatIsWrong)
{
    // The time limits are probed one past the edge: a day is 86400000 ms, idle's limit 120000 ms.
    // In the last two cases valid UTF-8 letters stay as they are, while a control character (C2
    // 9B) and a stray FF are shown as escapes. The literal with 7F is split because the E after it
    // would be read as another hex digit.
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"wait 10\njump 5\n", "line 2: unknown command 'jump'"},
        {"press LEFT BLUE\n", "line 1: unknown button 'BLUE'"},
        {"wait\n", "line 1: 'wait' takes 1 argument, got 0"},
        {"wait -5\n", "line 1: negative time '-5'"},
        {"tap EXIT -1\n", "line 1: negative time '-1'"},
        {"wait 1.5\n", "line 1: '1.5' is not a number of milliseconds"},
        {"idle soon\n", "line 1: 'soon' is not a number of milliseconds"},
        {"release\n", "line 1: 'release' needs at least one button"},
        {"shot\n", "line 1: 'shot' takes 1 argument, got 0"},
        {"\n\nshot missing/title.png\n", "line 3: cannot write"},
        {"dump ../outside.raw\n", "line 1: output '../outside.raw' must not leave the output folder"},
        {"shot /tmp/x.png\n", "line 1: output '/tmp/x.png' must be a path inside the output folder"},
        {"shot sub\n", "it is a folder"},
        {"shot \"half a name.png\n", "line 1: a name in quotes has no closing '\"'"},
        {"shot \"two\" \"names\"\n", "line 1: 'shot' takes 1 argument, got 2"},
        {"wait 99999999999999999999999\n", "line 1: time '99999999999999999999999' is too large"},
        {"wait 86400001\n", "line 1: time '86400001' is too large: longer than a day"},
        {"idle 120001\n", "line 1: 'idle 120001' can never end: idle gives up after 120000 ms"},
        // Bytes of a binary file are shown, not sent to the terminal.
        {"\x7f"
         "ELF\x01\x01\x1b[2J\n",
         "line 1: unknown command '\\x7FELF\\x01\\x01\\x1B[2J'"},
        {"press \xc3\xa9t\xc3\xa9\n", "unknown button '\xc3\xa9t\xc3\xa9'"},
        {"press \xc2\x9b\xff\n", "unknown button '\\xC2\\x9B\\xFF'"},
    };
    for (const auto& c : cases) {
        const auto parsed = sim::parse_script(c.script, out);
        EXPECT_FALSE(parsed.script) << c.script;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << "got: " << parsed.error;
    }
}

// A name is checked at parse time against what writing it needs (its temporary beside it is 8
// bytes longer); every byte of it is shown, and a long word is cut in the line that names it.
TEST_F(ScriptParsing, NamesAreCheckedForWhatTheWriteNeedsAndShownSafelyAndShort)
{
    // With a NAME_MAX of 255, 247 bytes is the longest name that leaves room for the temporary;
    // the second case adds one x and fails.
    const std::string longest(NAME_MAX - 8, 'n');
    const struct {
        // A std::string, since the case with a NUL byte needs its length given: 13 bytes, counting
        // the NUL and the newline. A plain char pointer would end at the NUL.
        std::string script;
        const char* error;  // null: accepted
    } cases[] = {
        {"shot " + longest + "\n", nullptr},
        {"shot " + longest + "x\n", "its name is longer than 247 bytes"},
        {"dump " + std::string(NAME_MAX + 1, 'd') + "/x\n", "a name in it is longer than 255 bytes"},
        {std::string("shot a\0b.png\n", 13), "'a\\x00b.png' holds a NUL byte"},
        {"shot \x1b]0;title\x07.png\n", nullptr},
        {"press " + std::string(1'000'000, 'B') + "\n", "unknown button 'BBBB"},
    };
    for (const auto& c : cases) {
        const auto parsed = sim::parse_script(c.script, out);
        SCOPED_TRACE(c.script.substr(0, 40));
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed.script) << parsed.error;
            continue;
        }
        EXPECT_FALSE(parsed.script);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << "got: " << parsed.error.substr(0, 200);
        // Holds even for the word of a million letters, of which the message quotes only the
        // start.
        EXPECT_LT(parsed.error.size(), 400U);
    }
}

}  // namespace
