// Child processes for the debugger tests: mandelsim waiting for its debugger, and the real
// tools (gdb-multiarch, openocd) driven against it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace debug_test {

namespace fs = std::filesystem;

// The title, a key, and the first picture while it is being drawn: a run shifted in time by even a
// few instructions shows it in the pixels drawn so far.
constexpr const char* PART_OF_THE_FIRST_PICTURE = "wait 400\ntap ZOOM_IN\nwait 60\nshot part.png\ndump part.raw\n";

// A child that hangs (a server that never answers) is ended by its alarm, so the test fails
// instead of waiting for ever; no child comes near it when things work.
constexpr unsigned CHILD_LIFETIME_S = 300;

struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout and stderr
};

inline Child spawn(const std::vector<std::string>& args)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::alarm(CHILD_LIFETIME_S);  // kept across exec
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

inline std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

inline std::string read_all(int fd)
{
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

inline int exit_status(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// OpenOCD with `args`, then `commands`: what it said, and its status. Its own servers (GDB, telnet,
// Tcl) stay closed unless the commands close them themselves (`servers_closed` false): tests run side
// by side, and one that left them open would find the ports busy for the next.
inline std::pair<std::string, int> openocd_said(std::vector<std::string> args,
                                                const std::vector<std::string>& commands, bool servers_closed = true)
{
    args.insert(args.begin(), OPENOCD_PATH);
    if (servers_closed) {
        for (const char* server : {"gdb_port", "telnet_port", "tcl_port"}) {
            args.insert(args.end(), {"-c", std::string(server) + " disabled"});
        }
    }
    for (const std::string& c : commands) {
        args.insert(args.end(), {"-c", c});
    }
    const Child child = spawn(args);
    std::string said = read_all(child.out);
    return {said, exit_status(child.pid)};
}

// mandelsim waiting for its debugger (GDB or a probe's); what it says after the port line is gathered meanwhile.
class DebuggedRun {
public:
    // `listening`: the start of the line that names the port.
    DebuggedRun(const std::vector<std::string>& args, const std::string& listening) : child_(spawn(args))
    {
        for (std::string line = read_line(child_.out); !line.empty(); line = read_line(child_.out)) {
            said_ += line + "\n";
            if (line.rfind(listening, 0) == 0) {
                port_ = static_cast<uint16_t>(std::stoi(line.substr(listening.size())));
                break;
            }
        }
        reader_ = std::thread([this] { said_ += read_all(child_.out); });
    }
    ~DebuggedRun()
    {
        if (reader_.joinable()) {
            finish();
        }
    }
    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return child_.pid; }
    // Its exit status, once it has ended; what it said is in said().
    int finish()
    {
        reader_.join();
        return exit_status(child_.pid);
    }
    [[nodiscard]] const std::string& said() const { return said_; }

private:
    Child child_;
    uint16_t port_ = 0;
    std::string said_;
    std::thread reader_;
};

// A debugger test's own folder of scripts and pictures, made afresh for each test and removed
// after it (tests run side by side: the folder carries the process and the test's name), and the
// command line of a headless run of the image.
class RunFolder : public ::testing::Test {
protected:
    void make_folder(const std::string& prefix)
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        if (!folder.empty()) {
            fs::remove_all(folder);
        }
    }

    fs::path script(const std::string& name, const std::string& text)
    {
        const fs::path path = folder / name;
        std::ofstream(path) << text;
        return path;
    }
    [[nodiscard]] static std::vector<std::string> run_args(const fs::path& script_file, const fs::path& out)
    {
        return {MANDELSIM_PATH,       "run",   "--headless", "--image", MANDEL_IMAGE_PATH, "--script",
                script_file.string(), "--out", out.string()};
    }

    fs::path folder;
};

}  // namespace debug_test
