// What the window tests share: a run with the display variables of its own choosing, a folder
// for its pictures, and a person's session as steps at virtual times.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cli/run_command.hpp"
#include "tests/sim/cli/mandelsim_run.hpp"
#include "vboard/bus/board.hpp"

namespace window_test {

namespace fs = std::filesystem;

constexpr const char* DISPLAY_VARIABLES[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"};

inline uint64_t ms_of(const vboard::Board& board) { return board.now() / vboard::PS_PER_MS; }

inline std::string bytes_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A person's session, step by step at virtual times: each step runs at the first refresh at or
// after its time.
struct Step {
    uint64_t at_ms;
    std::function<void()> act;
};

inline std::function<void(vboard::Board&)> steps_at_refresh(std::vector<Step> steps)
{
    return [steps = std::move(steps), next = std::size_t{0}](vboard::Board& board) mutable {
        while (next < steps.size() && ms_of(board) >= steps[next].at_ms) {
            steps[next++].act();
        }
    };
}

inline std::map<std::string, std::string> files_in(const fs::path& folder, const std::string& extension)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) {
            files[entry.path().filename().string()] = bytes_of(entry.path());
        }
    }
    return files;
}

// A run of mandelsim's window with the display variables cleared, and a folder of its own.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : DISPLAY_VARIABLES) {
            if (const char* value = std::getenv(name)) {
                saved[name] = value;
            }
            ::unsetenv(name);
        }
        folder = fs::temp_directory_path() / ("mandelsim-window-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        for (const char* name : DISPLAY_VARIABLES) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    static void use_dummy_driver() { ::setenv("SDL_VIDEODRIVER", "dummy", 1); }
    sim::RunOptions native_window()
    {
        sim::RunOptions o;
        o.native = true;
        o.out = folder.string();
        o.window.allow_invisible_driver = true;
        o.window.paced = false;
        return o;
    }
    fs::path script(const std::string& text)
    {
        const fs::path path = folder / "script.txt";
        std::ofstream(path) << text;
        return path;
    }
    static Outcome run(const sim::RunOptions& o)
    {
        std::ostringstream out;
        std::ostringstream err;
        const int status = sim::run_command(o, out, err);
        return {status, out.str(), err.str()};
    }
    std::map<std::string, std::string> saved;
    fs::path folder;
};

}  // namespace window_test
