// Outputs go where the user means them: through links and into pipes and devices, never
// replacing them; read-only files and one file named twice are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/output/output_files.hpp"
#include "sim/output/stream_file.hpp"

namespace {

namespace fs = std::filesystem;

// This differs from the "old" that the tests put in their files first, so reading a file back
// tells whether it was written or left alone.
const std::vector<uint8_t> BYTES{'n', 'e', 'w'};
constexpr unsigned NULL_MAJOR = 1, NULL_MINOR = 3;  // the memory devices' null

// Every test works in a folder of its own, made before it and removed after it. file() puts
// starting content there and text_of() reads back what a write left.
class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number and the test's name keep tests that run side by side in separate
        // folders.
        folder = fs::temp_directory_path() / ("mandelsim-outputs-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers come round again, and mkfifo or create_symlink would fail on a name left
        // by an earlier run.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path file(const std::string& name, const std::string& text)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is returned.
        std::ofstream(folder / name) << text;
        return folder / name;
    }
    static std::string text_of(const fs::path& p)
    {
        // A file that cannot be opened reads as an empty text, so a comparison with "new" or "old"
        // fails for a missing file too.
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path folder;
};

TEST_F(OutputFiles, LinksAreWrittenThroughAndStayLinks)
{
    const fs::path target = file("target.png", "old");
    // A relative link is resolved from the folder that holds it, not from the working directory;
    // the next link is absolute and points at a file that does not exist yet.
    fs::create_symlink("target.png", folder / "link.png");
    fs::create_symlink(folder / "not-yet.png", folder / "dangling.png");
    // This gives target.png a second name. Renaming a new file over target.png would leave
    // hard.png holding "old", so the bytes have to go into the existing file.
    fs::create_hard_link(target, folder / "hard.png");
    // An empty string means that every output was written; otherwise the string holds the message.
    ASSERT_EQ(sim::write_outputs({{folder / "link.png", BYTES}, {folder / "dangling.png", BYTES}}), "");
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.png"));
    EXPECT_EQ(text_of(target), "new");
    EXPECT_EQ(text_of(folder / "not-yet.png"), "new");
    EXPECT_EQ(text_of(folder / "hard.png"), "new") << "a hard link still names the same file";
}

// A file with one name is replaced, not written into: the replacement goes where the link points.
TEST_F(OutputFiles, ALinkToAFileOfOneNameIsReplacedAtItsTarget)
{
    const fs::path target = file("only.png", "old");
    fs::create_symlink("only.png", folder / "link.png");
    ASSERT_EQ(sim::write_outputs({{folder / "link.png", BYTES}}), "");
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    EXPECT_EQ(text_of(target), "new");
}

TEST_F(OutputFiles, PipesAndDevicesAreWrittenIntoNotReplaced)
{
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // This has to come before the reader is opened: the pipe has no reader yet, and the write must
    // report that instead of waiting for one.
    EXPECT_NE(sim::write_outputs({{fifo, BYTES}}).find("no program reads the pipe"), std::string::npos);
    // With O_NONBLOCK the open returns at once although nobody writes yet. Holding this end open
    // also keeps the written bytes in the pipe until the read below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(sim::write_outputs({{fifo, BYTES}}), "");
    // Eight zeroed bytes take the three that are read and still end in a zero, so the buffer can
    // be compared as a string.
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got), "new");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    // A null device of the test's own (only root may make one), not the system's /dev/null.
    const fs::path null_device = folder / "null";
    if (::mknod(null_device.c_str(), S_IFCHR | 0666, makedev(NULL_MAJOR, NULL_MINOR)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    ASSERT_EQ(sim::write_outputs({{null_device, BYTES}}), "");
    EXPECT_TRUE(fs::is_character_file(null_device));
}

// A dump into a pipe whose reader stopped reading waits for room only until the run gives up
// (Ctrl-C): the file then fails and the run goes on to its end.
bool gives_up() { return true; }

TEST_F(OutputFiles, AStreamIntoAPipeNobodyReadsWaitsOnlyUntilTheRunGivesUp)
{
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    sim::OutputTarget target;
    ASSERT_EQ(sim::check_output(fifo, target), "");
    sim::StreamFile stream;
    ASSERT_EQ(stream.open(target), "");
    // The callback answers true from the first call, so the full pipe fails the stream at once and
    // the test cannot hang.
    stream.give_up_when(&gives_up);
    const long pipe_holds = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(pipe_holds, 0);
    // Twice the capacity cannot fit while nobody reads: a pipe of 65536 bytes is offered 131072.
    // The reader stays open until the end, so the failure comes from the lack of room and not from
    // a closed pipe.
    stream.append(std::string(static_cast<std::size_t>(pipe_holds) * 2, 'x'));  // more than the pipe holds
    EXPECT_FALSE(stream.flush());
    EXPECT_NE(stream.error().find("cannot write " + fifo.string() + ": "), std::string::npos) << stream.error();
    ::close(reader);
}

TEST_F(OutputFiles, AReplacedFileKeepsItsPermissionsAndAReadOnlyOneIsKept)
{
    const fs::path kept = file("kept.raw", "old");
    // Mode 0640 is not what a newly created file usually gets, so finding it again shows that it
    // was carried over to the replacement.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(sim::write_outputs({{kept, BYTES}}), "");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path read_only = file("read-only.raw", "old");
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_NE(sim::write_outputs({{kept, BYTES}, {read_only, BYTES}}).find("read-only.raw: it is read-only"),
              std::string::npos);
    EXPECT_EQ(text_of(read_only), "old");
}

TEST_F(OutputFiles, OneFileIsKnownByItsIdentityNotItsSpelling)
{
    const fs::path a = file("a.raw", "old");
    fs::create_symlink("a.raw", folder / "link.raw");
    fs::create_hard_link(a, folder / "hard.raw");
    fs::create_directories(folder / "sub");
    // new.raw is never created by the test, so its rows have no existing file to compare and rest
    // on the folder and the name: "sub/.." leads back to the same folder, "sub" does not.
    const struct {
        fs::path first, second;
        bool same;
    } cases[] = {
        {a, folder / "link.raw", true},
        {a, folder / "hard.raw", true},
        {a, folder / "sub" / ".." / "a.raw", true},
        {folder / "new.raw", folder / "." / "new.raw", true},
        {folder / "new.raw", folder / "sub" / ".." / "new.raw", true},
        {folder / "new.raw", folder / "sub" / "new.raw", false},
        {a, folder / "new.raw", false},
    };
    for (const auto& c : cases) {
        sim::OutputTarget first, second;
        ASSERT_EQ(sim::check_output(c.first, first), "");
        ASSERT_EQ(sim::check_output(c.second, second), "");
        // check_distinct answers with a message when two targets are one file, so a non-empty
        // answer must go with same being true.
        EXPECT_EQ(!sim::check_distinct({first, second}).empty(), c.same) << c.first << " " << c.second;
    }
    EXPECT_NE(sim::write_outputs({{a, BYTES}, {folder / "link.raw", BYTES}}).find("are the same file"),
              std::string::npos);
    // The refusal comes before anything is written, so even the output named first keeps its
    // content.
    EXPECT_EQ(text_of(a), "old");
}

TEST_F(OutputFiles, WhatCannotHoldAPictureIsRefused)
{
    // Each link points at the other, so following either one never reaches a file.
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {folder, "it is a folder"},
        {folder / "loop-a", "symbolic links"},
        {folder / "missing" / "x.png", "does not exist"},
        {"", "empty name"},
    };
    for (const auto& c : cases) {
        sim::OutputTarget target;
        EXPECT_NE(sim::check_output(c.path, target).find(c.says), std::string::npos) << c.path;
    }
}

}  // namespace
