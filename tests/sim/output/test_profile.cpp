// The profile of an emulated run, judged by callgrind_annotate: the renderer's cost, callees
// included, is what the image's renderer retires when it is called directly, and a run that
// waits at the title is the title's idle loop, counted passes charged as if they had run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "emu/image/image.hpp"
#include "emu/profile/callgrind.hpp"
#include "emu/profile/profiler.hpp"
#include "emu/runner.hpp"
#include "firmware/app/palette_seed.hpp"
#include "firmware/app/view.hpp"
#include "mandelbrot_version.hpp"
#include "tests/emu/elf_bytes.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"
#include "tests/support/image_call.hpp"
#include "vboard/bus/stop_run.hpp"
#include "tests/support/own_temp.hpp"

namespace fs = std::filesystem;

namespace {

using support::OwnTemp;


// The generator's first words, and the palette the explorer seeds from them.
constexpr const char* RNG_WORDS = "1234,4294967295,77";
constexpr uint32_t RED_WORD = 1234;
constexpr uint32_t GREEN_WORD = 4294967295;
constexpr uint32_t BLUE_WORD = 77;
// Called directly, the renderer runs with the tick on (buttons_read then samples the pins at
// most every 10 ms) but never interrupted; in the run SysTick interrupts it once a millisecond,
// and the code it interrupts may retire this many instructions more for each.
constexpr uint64_t INTERRUPT_EXTRA_MOST = 96;
constexpr uint64_t INSTRUCTIONS_PER_TICK = 280'000;  // 1 ms at 280 MHz
constexpr uint32_t TICK_RUNS = 1;
// Which instructions of a block cut inside an IT block retired is not told: the cut may charge
// the one beside it.
constexpr uint64_t IT_ATTRIBUTION_SLACK = 2;
constexpr double TITLE_SHARE = 0.7;

std::string annotate(const fs::path& profile, const std::string& options)
{
    const std::string command =
        std::string(MANDEL_CALLGRIND_ANNOTATE) + " " + options + " " + profile.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    EXPECT_EQ(pipe == nullptr ? -1 : ::pclose(pipe), 0) << command << "\n" << text;
    return text;
}

uint64_t leading_count(const std::string& line)
{
    std::string digits;
    for (const char c : line) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != ',' && c != ' ') {
            break;
        }
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

uint64_t program_total(const std::string& annotated)
{
    for (const std::string& line : lines_of(annotated)) {
        if (line.find("PROGRAM TOTALS") != std::string::npos) {
            return leading_count(line);
        }
    }
    ADD_FAILURE() << "no totals in\n" << annotated;
    return 0;
}

// In a caller tree, the cost of the calls `caller` made to `callee`, callees included: the
// "<" line above the callee's "*" line.
uint64_t call_cost(const std::string& tree, const std::string& caller, const std::string& callee)
{
    const std::vector<std::string> lines = lines_of(tree);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("*  ") == std::string::npos || lines[i].find(":" + callee) == std::string::npos) {
            continue;
        }
        for (std::size_t j = i; j-- > 0 && lines[j].find(" < ") != std::string::npos;) {
            if (lines[j].find(":" + caller) != std::string::npos) {
                return leading_count(lines[j]);
            }
        }
    }
    ADD_FAILURE() << "no call from " << caller << " to " << callee << " in\n" << tree;
    return 0;
}

class Profile : public ::testing::Test {
protected:
    // One folder a test: ctest runs them side by side.
    OwnTemp temp{"profile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    fs::path folder = temp.path;
    void SetUp() override
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    fs::path profile_of(const std::string& name, const std::string& script, const std::vector<std::string>& more = {})
    {
        std::ofstream(folder / (name + ".txt")) << script;
        const fs::path profile = folder / (name + ".callgrind");
        std::vector<std::string> args{"run",       "--headless",
                                      "--image",   MANDEL_IMAGE_PATH,
                                      "--rng",     RNG_WORDS,
                                      "--out",     (folder / "out").string(),
                                      "--script",  (folder / (name + ".txt")).string(),
                                      "--profile", profile.string()};
        args.insert(args.end(), more.begin(), more.end());
        const Outcome r = mandelsim(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("wrote " + profile.string()), std::string::npos) << r.out;
        return profile;
    }
};

TEST_F(Profile, TheRenderersCostIsWhatTheImagesRendererRetires)
{
    const fs::path profile = profile_of("first-view", "wait 400\ntap ZOOM_IN\nidle 300\n");
    const std::string tree = annotate(profile, "--inclusive=yes --tree=caller --threshold=100 --auto=no");
    const uint64_t profiled = call_cost(tree, "app::explorer_run()", "app::render_mandelbrot(");

    const app::Palette palette = app::palette_from_words(RED_WORD, GREEN_WORD, BLUE_WORD);
    const uint32_t tick_running = image_call::ImageOnCore(MANDEL_IMAGE_PATH).symbol("board::tick_running");
    const uint64_t called =
        image_call::render_frame(MANDEL_IMAGE_PATH, app::FIRST_VIEW, palette, {}, [tick_running](vboard::Board& board) {
            std::memcpy(board.memory(tick_running, sizeof TICK_RUNS), &TICK_RUNS, sizeof TICK_RUNS);
        }).render.instructions;
    const uint64_t interrupts = called / INSTRUCTIONS_PER_TICK + 1U;
    EXPECT_GE(profiled, called);
    EXPECT_LE(profiled, called + interrupts * INTERRUPT_EXTRA_MOST);
}

// The second event, LLVM's estimate of the Cortex-M7's cycles, is read beside the instructions:
// the escape loop, scheduled so that the core issues two instructions in most cycles, takes fewer
// cycles than it retires instructions.
TEST_F(Profile, EstimatedCyclesAreASecondEventBesideTheInstructions)
{
    const fs::path profile = profile_of("cycles", "wait 400\ntap ZOOM_IN\nidle 300\n");
    const std::string flat = annotate(profile, "--inclusive=no --show=Ir,Cycles --threshold=100 --auto=no");
    EXPECT_NE(flat.find("Events recorded:  Ir Cycles"), std::string::npos) << flat;
    // Two counts a line: instructions, then cycles.
    auto counts = [](const std::string& line) {
        std::vector<uint64_t> numbers;
        std::string digits;
        bool in_brackets = false;
        for (const char c : line) {
            in_brackets = c == '(' || (in_brackets && c != ')');
            if (!in_brackets && c >= '0' && c <= '9') {
                digits += c;
            } else if (!in_brackets && c != ',' && !digits.empty()) {
                numbers.push_back(std::stoull(digits));
                digits.clear();
            }
        }
        return numbers;
    };
    std::vector<uint64_t> loop;
    for (const std::string& line : lines_of(flat)) {
        if (line.ends_with(":app_escape_row")) {
            loop = counts(line);
        }
    }
    ASSERT_GE(loop.size(), 2U) << flat;
    EXPECT_GT(loop[1], 0U);
    EXPECT_LT(loop[1], loop[0]) << flat;
}

TEST_F(Profile, AWaitAtTheTitleIsTheTitlesIdleLoop)
{
    const fs::path profile = profile_of("title", "wait 2000\n");
    const std::string tree = annotate(profile, "--inclusive=yes --tree=caller --threshold=100 --auto=no");
    const uint64_t total = program_total(tree);
    EXPECT_GT(static_cast<double>(call_cost(tree, "main", "board::buttons_read(")),
              TITLE_SHARE * static_cast<double>(total))
        << tree;
}

// Passes counted instead of run are charged as running them would: the same costs both ways.
TEST_F(Profile, CountedIdlePassesCostWhatRunningThemDoes)
{
    const std::string script = "wait 300\n";
    const std::string counted = annotate(profile_of("counted", script), "--inclusive=yes --threshold=100 --auto=no");
    const std::string run =
        annotate(profile_of("run", script, {"--run-idle"}), "--inclusive=yes --threshold=100 --auto=no");
    // Per function, over the files its code is in (an inlined function's lines are in its own);
    // the totals are the same, and which instruction a cut IT block charges hardly moves them.
    auto costs = [](const std::string& annotated) {
        std::map<std::string, uint64_t> by_function;
        for (const std::string& line : lines_of(annotated)) {
            const std::size_t name = line.find(")  ");
            const std::size_t function = line.find(':', name);
            if (name != std::string::npos && function != std::string::npos && leading_count(line) != 0) {
                by_function[line.substr(function + 1)] += leading_count(line);
            }
        }
        return by_function;
    };
    EXPECT_EQ(program_total(counted), program_total(run));
    const std::map<std::string, uint64_t> a = costs(counted);
    const std::map<std::string, uint64_t> b = costs(run);
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        EXPECT_EQ(i->first, j->first);
        EXPECT_NEAR(static_cast<double>(i->second), static_cast<double>(j->second),
                    static_cast<double>(IT_ATTRIBUTION_SLACK))
            << i->first;
    }
}

// A function whose first instruction is inlined from a header (startup's register accessors) is
// still its own file's: its calls, and so its inclusive cost, are listed once, under that file.
TEST_F(Profile, AFunctionsWholeCostIsListedOnceUnderTheFileThatDefinesIt)
{
    const std::string flat = annotate(profile_of("start", "wait 300\n"), "--inclusive=yes --threshold=100 --auto=no");
    const uint64_t total = program_total(flat);
    std::vector<std::string> most;  // runtime_start's entries with most of the run under them
    for (const std::string& line : lines_of(flat)) {
        if (line.ends_with(":board::runtime_start()") && 2 * leading_count(line) > total) {
            most.push_back(line);
        }
    }
    ASSERT_EQ(most.size(), 1U) << flat;
    EXPECT_TRUE(most[0].ends_with("board/startup.cpp:board::runtime_start()")) << flat;
}

// A call that never returns: the callee branches back into its caller, which calls it again.
//   0x10 reset:  bl callee; b.w reset
//   0x18 callee: b.w reset
const std::vector<uint8_t> CALLEE_JUMPS_BACK = {0x00, 0x10, 0x00, 0x24, 0x11, 0x00, 0x00, 0x24, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x02, 0xF8,
                                                0xFF, 0xF7, 0xFC, 0xBF, 0xFF, 0xF7, 0xFA, 0xBF};
constexpr uint32_t RESET_AT = 0x24000010, CALLEE_AT = 0x24000018, CODE_END = 0x2400001C;
constexpr vboard::Picoseconds LOOP_RUN = 1 * vboard::PS_PER_MS;

// The loop's profile, its code named as a hostile image may name it (a newline, a control byte)
// and its source in a checkout.
TEST_F(Profile, ACallThatJumpsBackIsOneCallAndEveryNameIsOneLineOfTheFile)
{
    const fs::path checkout = folder / "checkout";
    fs::create_directories(checkout / ".git");
    const std::vector<uint8_t> elf =
        elf_bytes::executable({{0x24000000, static_cast<uint32_t>(CALLEE_JUMPS_BACK.size()), CALLEE_JUMPS_BACK}});
    std::ofstream(folder / "loop.elf", std::ios::binary)
        .write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
    emu::CodeMap code;
    code.functions = {{"reset\nsummary: 1", RESET_AT, CALLEE_AT - RESET_AT},
                      {"callee\x01", CALLEE_AT, CODE_END - CALLEE_AT}};
    code.files = {emu::UNKNOWN_CODE, (checkout / "src" / "loop.cpp").string()};
    code.rows = {{RESET_AT, {1, 3}, false}, {CALLEE_AT, {1, 7}, false}, {CODE_END, {}, true}};

    vboard::Board board;
    board.clock().schedule_at(LOOP_RUN, [] { throw vboard::StopRun{}; });
    emu::Profiler profiler(board, code);
    emu::RunOptions options;
    options.profiler = &profiler;
    const emu::RunSummary run = emu::run_image(
        board, emu::read_image((folder / "loop.elf").string()), [](const std::string&) {}, options);
    const std::string text = emu::callgrind_text(profiler.finish(), code, "loop\n.elf");
    const fs::path profile = folder / "loop.callgrind";
    std::ofstream(profile) << text;

    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return c != '\n' && c >= 0 && c < ' '; }), 0);
    EXPECT_NE(text.find("\ncreator: mandelsim " + std::string(mandelbrot::VERSION) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfl=(1) src/loop.cpp\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(checkout.string()), std::string::npos) << text;
    const std::string flat = annotate(profile, "--inclusive=yes --threshold=100 --auto=no");
    EXPECT_EQ(program_total(flat), run.instructions) << flat;
    for (const char* function : {"src/loop.cpp:reset\\x0Asummary: 1", "src/loop.cpp:callee\\x01"}) {
        std::size_t listed = 0;
        for (const std::string& line : lines_of(flat)) {
            listed += line.ends_with(function) ? 1U : 0U;
        }
        EXPECT_EQ(listed, 1U) << function << " in\n" << flat;
    }
    // Each pass is a call that ended: half the instructions, the callee's branch, are in calls.
    const std::string tree = annotate(profile, "--inclusive=yes --tree=caller --threshold=100 --auto=no");
    EXPECT_EQ(call_cost(tree, "reset\\x0Asummary: 1", "callee\\x01"), run.instructions / 2) << tree;
}

TEST(ProfileFile, APathThatCannotBeWrittenIsRefusedBeforePowerOn)
{
    const OwnTemp temp("profile-refused");
    const fs::path& folder = temp.path;
    fs::create_directories(folder / "a-folder");
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--profile", (folder / "a-folder").string()}, "it is a folder"},
        {{"--profile", (folder / "missing" / "p.callgrind").string()}, "does not exist"},
        {{"--profile", (folder / "out" / "01-title.png").string()}, "are the same file"},
        {{"--profile", (folder / "p.callgrind").string(), "--vcd", (folder / "p.callgrind").string()},
         "are the same file"},
        {{"--profile", (folder / "p.callgrind").string(), "--native"}, "cannot be used with --native"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"run", "--headless", "--out", (folder / "out").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = mandelsim(args);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.said << ": nothing runs";
        EXPECT_FALSE(fs::exists(folder / "p.callgrind"));
    }
}

}  // namespace
