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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu/debug/gdb_packets.hpp"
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
    // As much of `bytes` as the kernel takes now: how much.
    std::size_t send_what_fits(const std::vector<uint8_t>& bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    // The rest of `bytes` from `sent` on, waiting for room; until the server closes the connection.
    void send_rest(const std::vector<uint8_t>& bytes, std::size_t sent) const
    {
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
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

// The ST-LINK's own command, relayed by the server: `length` bytes of memory from `address`.
std::vector<uint8_t> stlink_memory_read(uint32_t address, uint16_t length)
{
    constexpr uint8_t DEBUG_COMMAND = 0xF2;
    constexpr uint8_t READ_MEMORY_32 = 0x07;
    constexpr std::size_t CONNECTION = 4, COMMAND = 8, DIRECTION = 24, SIZE = 28;
    std::vector<uint8_t> request(emu::stlink::USB_COMMAND_BYTES, 0);
    request[0] = emu::stlink::USB_COMMAND;
    request[CONNECTION] = emu::stlink::CONNECTION_ID;
    request[COMMAND] = DEBUG_COMMAND;
    request[COMMAND + 1] = READ_MEMORY_32;
    std::memcpy(&request[COMMAND + 2], &address, sizeof address);
    std::memcpy(&request[COMMAND + 6], &length, sizeof length);
    request[DIRECTION] = emu::stlink::DIRECTION_READ;
    const uint32_t size = length;
    std::memcpy(&request[SIZE], &size, sizeof size);
    return request;
}

// The most the kernel lets a socket queue for sending (its send buffer grows to this, not
// beyond); a generous guess where it does not say.
std::size_t send_buffer_limit()
{
    constexpr std::size_t GUESS = 64U << 20U;
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    return (limits >> least >> initial >> most) ? most : GUESS;
}

// Requests whose replies are more than both ends' buffers can ever hold, twice over: the server
// is left with a reply it cannot send, however fast either side runs. Big replies keep the
// requests few: they fit in the buffers before the server reads any.
std::vector<uint8_t> unread_flood(const Way& way)
{
    constexpr std::size_t MARGIN = 1U << 20U;
    constexpr uint32_t AXI_SRAM = 0x24000000;
    const std::size_t replies = 2 * send_buffer_limit() + MARGIN;
    std::vector<uint8_t> all;
    auto repeat = [&all, replies](const std::vector<uint8_t>& request, std::size_t reply_bytes) {
        for (std::size_t queued = 0; queued < replies; queued += reply_bytes) {
            all.insert(all.end(), request.begin(), request.end());
        }
    };
    if (way.option == std::string("--gdb")) {
        constexpr uint32_t READ_BYTES = 0x1000;  // the most one read returns
        char payload[32];
        std::snprintf(payload, sizeof payload, "m%x,%x", AXI_SRAM, READ_BYTES);
        const std::string packet = emu::gdb::frame(payload);
        repeat({packet.begin(), packet.end()}, 2 * READ_BYTES);  // in hex
        return all;
    }
    constexpr uint16_t READ_BYTES = 0x8000;
    std::vector<uint8_t> open(8, 0);
    open[0] = emu::stlink::OPEN_DEVICE;
    open[4] = emu::stlink::DEVICE_ID;
    all = open;
    repeat(stlink_memory_read(AXI_SRAM, READ_BYTES), READ_BYTES);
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
        const std::vector<uint8_t> ask = unread_flood(way);
        std::ostringstream out, err;
        std::optional<RawClient> client;
        std::thread rest;
        o.on_power_on = [&](vboard::Board&) {
            // Before the run serves anyone: all it will be asked is waiting when it takes the
            // client, so it never waits for a request, and the client need not keep up.
            client.emplace(port_in(out.str(), way.listening), SMALL_RECEIVE_BUFFER);
            const std::size_t sent = client->send_what_fits(ask);
            if (sent < ask.size()) {
                rest = std::thread([&client, &ask, sent] { client->send_rest(ask, sent); });
            }
        };
        EXPECT_EQ(sim::run_command(o, out, err), 1) << way.name << '\n' << out.str() << err.str();
        if (rest.joinable()) {
            rest.join();
        }
        client.reset();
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
