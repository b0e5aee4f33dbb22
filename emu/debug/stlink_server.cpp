#include "emu/debug/stlink_server.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "emu/debug/debug_registers.hpp"
#include "emu/debug/loopback.hpp"
#include "vboard/bus/stop_run.hpp"

namespace emu {

namespace {

constexpr int BACKLOG = 2;
constexpr std::size_t RECEIVE_CHUNK = 0x10000;
constexpr int NOW = 0;
// While waiting, the window is drawn again this often.
constexpr int WAIT_SLICE_MS = 50;
constexpr unsigned STEP = 1;

}  // namespace

StlinkServer::StlinkServer(uint16_t port, std::function<void(const std::string&)> say,
                           std::chrono::milliseconds idle_bound)
    : say_(std::move(say)), idle_bound_(idle_bound)
{
    const Listener listener = listen_on_loopback(port, BACKLOG);
    listener_ = listener.fd;
    port_ = listener.port;
}

StlinkServer::~StlinkServer()
{
    close_socket(client_);
    close_socket(listener_);
}

void StlinkServer::attach(Core& core, vboard::Board& board, std::function<void()> reset)
{
    board_ = &board;
    target_ = std::make_unique<CoreTarget>(core, board, std::move(reset));
    block_ = std::make_unique<DebugBlock>(*target_);
    // The debugger takes the core before its first instruction, as under reset.
    block_->enable_debug(true);
    block_->halt(DFSR_VCATCH);
    session_ = std::make_unique<stlink::Session>(*block_, board, say_);
}

bool StlinkServer::watching() const { return block_ && (block_->stepping() || target_->any_points()); }

bool StlinkServer::core_held() const { return block_->halted() || session_->holds_reset(); }

uint64_t StlinkServer::before_slice()
{
    if (!core_held()) {
        // A client is served at every slice: the flash loader OpenOCD runs on the core waits for
        // each block it sends, and the core's time runs on while it waits.
        if (client_ < 0 && ++slices_since_poll_ < STLINK_POLL_SLICES) {
            return NO_SLICE_LIMIT;
        }
        slices_since_poll_ = 0;
        if (client_ < 0) {
            if (readable(listener_, NOW)) {
                take_client();
            }
        } else {
            refuse_second_clients();
            serve(false);
            drop_if_silent();
        }
    }
    while (core_held()) {
        if (client_ < 0) {
            wait_for_client();
        }
        refuse_second_clients();
        serve(true);
    }
    return block_->stepping() ? STEP : NO_SLICE_LIMIT;
}

void StlinkServer::after_slice(const Slice& slice) { block_->after_slice(slice); }

bool StlinkServer::hold_in_lockup()
{
    // Without a client nothing would ever let the core go.
    if (client_ < 0 || !block_->debug_enabled()) {
        return false;
    }
    block_->lock_up();
    return true;
}

void StlinkServer::detach()
{
    // The breakpoints' hooks go with the core, before it is closed.
    session_.reset();
    block_.reset();
    target_.reset();
}

void StlinkServer::run_ended() { close_socket(client_); }

void StlinkServer::wait_for_client()
{
    while (!readable(listener_, while_waiting_ ? WAIT_SLICE_MS : -1)) {
        if (while_waiting_) {
            while_waiting_();
        }
    }
    take_client();
}

void StlinkServer::take_client()
{
    client_ = accept_client(listener_);
    if (client_ < 0) {
        return;
    }
    session_ = std::make_unique<stlink::Session>(*block_, *board_, say_);
    last_heard_ = std::chrono::steady_clock::now();
    say_("debugger attached at " + vboard::format_time(board_->now()));
}

void StlinkServer::refuse_second_clients()
{
    while (readable(listener_, NOW)) {
        int second = accept_client(listener_);
        if (second < 0) {
            return;
        }
        close_socket(second);
        if (!second_told_) {
            second_told_ = true;
            say_("stlink: a second debugger refused; the probe takes one at a time");
        }
    }
}

void StlinkServer::serve(bool wait)
{
    bool answered = false;
    for (;;) {
        while (auto reply = session_->next_reply()) {
            if (!send_all(client_, *reply)) {
                client_left();
                return;
            }
            answered = true;
        }
        if (client_ < 0 || (answered && !session_->partial()) || (!wait && !readable(client_, NOW))) {
            return;
        }
        const auto left = drop_if_silent();
        const int timeout = while_waiting_ ? std::min<int>(WAIT_SLICE_MS, static_cast<int>(left.count()))
                                           : static_cast<int>(left.count());
        if (!receive(timeout)) {
            return;
        }
    }
}

// False when the client has gone.
bool StlinkServer::receive(int timeout_ms)
{
    if (!readable(client_, timeout_ms)) {
        if (while_waiting_) {
            while_waiting_();
        }
        return true;
    }
    std::array<uint8_t, RECEIVE_CHUNK> buffer{};
    const ssize_t got = ::recv(client_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
        return true;
    }
    if (got <= 0) {
        client_left();
        return false;
    }
    last_heard_ = std::chrono::steady_clock::now();
    session_->feed({buffer.data(), static_cast<std::size_t>(got)});
    return true;
}

std::chrono::milliseconds StlinkServer::drop_if_silent()
{
    if (client_ < 0) {
        return idle_bound_;
    }
    const auto silent = std::chrono::steady_clock::now() - last_heard_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_bound_ - silent);
    if (left.count() <= 0) {
        end_run("stlink: the debugger sent nothing for " + std::to_string(idle_bound_.count()) + " ms");
    }
    return left;
}

void StlinkServer::client_left()
{
    close_socket(client_);
    if (!session_->closed()) {
        end_run("the debugger went away");
    }
    say_("debugger detached at " + vboard::format_time(board_->now()) +
         (core_held() ? "; the core stays halted" : "; the core runs on"));
}

void StlinkServer::end_run(const std::string& why)
{
    say_(why + " at " + vboard::format_time(board_->now()) + "; the run ends");
    close_socket(client_);
    throw vboard::StopRun{};
}

}  // namespace emu
