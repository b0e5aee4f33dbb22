// Every wait of a debugged run ends on Ctrl-C with 130 and the lines of the run: waiting for the
// first client, a client polling the halted core, a core left halted for the next client. A
// client that stops reading is gone after the silence bound, however much it asks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu/debug/stlink_session.hpp"
#include "sim/cli/run_command.hpp"
#include "tests/emu/debug/child_process.hpp"

namespace {

using namespace debug_test;

constexpr int REPLY_WAIT_MS = 5000;
// However long a broken run goes on, the clients give up after this many requests.
constexpr int MOST_REQUESTS = 2000;
constexpr int SMALL_RECEIVE_BUFFER = 1024;
constexpr std::chrono::milliseconds SHORT_SILENCE{300};

struct Way {
    const char* name;
    const char* option;
    const char* listening;
    std::vector<uint8_t> poll;  // a request the server answers at once, with the core halted
};

const std::vector<uint8_t> GDB_HALT_REASON{'$', '?', '#', '3', 'f'};
const std::vector<uint8_t> GDB_REGISTERS{'$', 'g', '#', '6', '7'};
const std::vector<uint8_t> STLINK_DEVICE_COUNT{emu::stlink::DEVICE_COUNT};

const Way WAYS[] = {
    {"gdb", "--gdb", "gdb server listening on 127.0.0.1:", GDB_HALT_REASON},
    {"stlink", "--stlink", "stlink server listening on 127.0.0.1:", STLINK_DEVICE_COUNT},
};

// A client on the raw socket: what it sends and reads is exactly what the test says.
class RawClient {
public:
    explicit RawClient(uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receive_buffer > 0) {  // before the connection, so that the window it offers stays small
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    bool send(const std::vector<uint8_t>& bytes) const
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Without waiting: false once the server has closed the connection. `full` tells that the
    // server takes no more (it is stuck sending to a client that does not read).
    bool send_if_room(const std::vector<uint8_t>& bytes, bool* full = nullptr) const
    {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (full != nullptr) {
                *full = true;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            return true;
        }
        return n >= 0;
    }
    // No more requests; then until the server has closed its side too.
    void finish() const
    {
        ::shutdown(fd_, SHUT_WR);
        while (read_some()) {
        }
    }
    // Some of the reply; false when the server has closed the connection (or said nothing).
    bool read_some() const
    {
        pollfd p{fd_, POLLIN, 0};
        std::array<char, 4096> buffer{};
        return ::poll(&p, 1, REPLY_WAIT_MS) > 0 && ::recv(fd_, buffer.data(), buffer.size(), 0) > 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Requests by the hundred in one send: the flood fills the buffers in a few sends.
std::vector<uint8_t> many(const std::vector<uint8_t>& request)
{
    constexpr int COPIES = 256;
    std::vector<uint8_t> all;
    for (int i = 0; i < COPIES; ++i) {
        all.insert(all.end(), request.begin(), request.end());
    }
    return all;
}

uint16_t port_in(const std::string& said, const std::string& listening)
{
    const std::size_t at = said.find(listening);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(said.substr(at + listening.size())));
}

class DebugWaits : public RunFolder {
protected:
    void SetUp() override { make_folder("mandelsim-waits-"); }

    sim::RunOptions options(const Way& way)
    {
        sim::RunOptions o;
        o.headless = true;
        o.image = MANDEL_IMAGE_PATH;
        o.out = (folder / way.name).string();
        o.script = script("short.script", "wait 20\n").string();
        (way.option == std::string("--gdb") ? o.gdb_port : o.stlink_port) = 0;
        return o;
    }
};

TEST_F(DebugWaits, CtrlCWhileTheRunWaitsForItsFirstClientEndsItWith130)
{
    for (const Way& way : WAYS) {
        std::vector<std::string> args = run_args(script("short.script", "wait 20\n"), folder / way.name);
        args.insert(args.end(), {way.option, "0"});
        DebuggedRun run(args, way.listening);
        ASSERT_NE(run.port(), 0) << run.said();
        ::kill(run.pid(), SIGINT);
        EXPECT_EQ(run.finish(), 130) << way.name << '\n' << run.said();
        EXPECT_NE(run.said().find("interrupted (Ctrl-C) at "), std::string::npos) << run.said();
    }
}

TEST_F(DebugWaits, CtrlCWhileAClientPollsTheHaltedCoreEndsTheRunWith130)
{
    for (const Way& way : WAYS) {
        sim::RunOptions o = options(way);
        std::ostringstream out, err;
        std::thread client;
        o.on_power_on = [&](vboard::Board&) {
            client = std::thread([&way, port = port_in(out.str(), way.listening)] {
                RawClient c(port);
                for (int i = 0; i < MOST_REQUESTS && c.send(way.poll) && c.read_some(); ++i) {
                    if (i == 0) {
                        ::kill(::getpid(), SIGINT);
                    }
                }
            });
        };
        EXPECT_EQ(sim::run_command(o, out, err), 130) << way.name << '\n' << out.str() << err.str();
        client.join();
        EXPECT_NE(out.str().find("debugger attached at "), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("interrupted (Ctrl-C) at "), std::string::npos) << out.str();
    }
}

TEST_F(DebugWaits, AClientThatStopsReadingIsGoneAfterTheSilenceBound)
{
    for (const Way& way : WAYS) {
        sim::RunOptions o = options(way);
        o.debugger_silence = SHORT_SILENCE;
        const std::vector<uint8_t> ask = many(way.option == std::string("--gdb") ? GDB_REGISTERS : way.poll);
        std::ostringstream out, err;
        std::atomic<bool> run_over{false};
        std::thread client;
        o.on_power_on = [&](vboard::Board&) {
            client = std::thread([&, port = port_in(out.str(), way.listening)] {
                RawClient c(port, SMALL_RECEIVE_BUFFER);
                while (!run_over && c.send_if_room(ask)) {
                }
            });
        };
        EXPECT_EQ(sim::run_command(o, out, err), 1) << way.name << '\n' << out.str() << err.str();
        run_over = true;
        client.join();
        EXPECT_NE(out.str().find("the debugger read nothing for 300 ms at "), std::string::npos) << out.str();
    }
}

TEST_F(DebugWaits, CtrlCWhileASendWaitsForAClientThatDoesNotReadEndsTheRunWith130)
{
    for (const Way& way : WAYS) {
        sim::RunOptions o = options(way);  // the silence bound as it is: Ctrl-C comes well before it
        const std::vector<uint8_t> ask = many(way.option == std::string("--gdb") ? GDB_REGISTERS : way.poll);
        std::ostringstream out, err;
        std::atomic<bool> run_over{false};
        std::thread client;
        o.on_power_on = [&](vboard::Board&) {
            client = std::thread([&, port = port_in(out.str(), way.listening)] {
                RawClient c(port, SMALL_RECEIVE_BUFFER);
                bool full = false;
                bool told = false;
                while (!run_over && c.send_if_room(ask, &full)) {
                    if (full && !told) {
                        ::kill(::getpid(), SIGINT);
                        told = true;
                    }
                }
            });
        };
        EXPECT_EQ(sim::run_command(o, out, err), 130) << way.name << '\n' << out.str() << err.str();
        run_over = true;
        client.join();
        EXPECT_NE(out.str().find("interrupted (Ctrl-C) at "), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("read nothing"), std::string::npos) << out.str();
    }
}

TEST_F(DebugWaits, ACoreLeftHaltedWaitsForTheNextClientOnItsPortAndCtrlCEndsTheWait)
{
    const Way& way = WAYS[1];
    sim::RunOptions o = options(way);
    std::ostringstream out, err;
    uint16_t port = 0;
    std::thread clients;
    o.on_power_on = [&](vboard::Board&) {
        port = port_in(out.str(), way.listening);
        clients = std::thread([port] {
            std::vector<uint8_t> open(8, 0), close(8, 0);
            open[0] = emu::stlink::OPEN_DEVICE;
            open[4] = emu::stlink::DEVICE_ID;
            close[0] = emu::stlink::CLOSE_DEVICE;
            close[4] = emu::stlink::CONNECTION_ID;
            {
                RawClient first(port);
                EXPECT_TRUE(first.send(open) && first.read_some());
                EXPECT_TRUE(first.send(close) && first.read_some());
                first.finish();  // the server has let it go: the next client is not a second one
            }
            RawClient next(port);
            EXPECT_TRUE(next.send(STLINK_DEVICE_COUNT) && next.read_some());
            ::kill(::getpid(), SIGINT);
            while (next.read_some()) {
            }
        });
    };
    EXPECT_EQ(sim::run_command(o, out, err), 130) << out.str() << err.str();
    clients.join();
    EXPECT_NE(out.str().find("; the core stays halted until a debugger attaches again on 127.0.0.1:" +
                             std::to_string(port) + "\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("interrupted (Ctrl-C) at "), std::string::npos) << out.str();
}

}  // namespace
