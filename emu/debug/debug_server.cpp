/*
 * Cuts waiting on the client or the listener into polls of at most WAIT_SLICE, with the interrupt
 * check and the window callback run between them. attach_block has to come before take_client and
 * end_run, because both read the virtual time from board_. An interrupt or a client silent for too
 * long leaves as vboard::StopRun, thrown through the caller. Once run_over_ is set, a send no
 * longer waits and an interrupt no longer throws.
 */
#include "emu/debug/debug_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "emu/debug/loopback.hpp"
#include "vboard/bus/stop_run.hpp"

namespace emu {

namespace {

using Clock = std::chrono::steady_clock;

// The lower clamp matters because poll takes a negative timeout as endless: 120 ms left gives 50,
// 20 gives 20, and -3 gives 0.
int slice_ms(std::chrono::milliseconds left)
{
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min(left, WAIT_SLICE).count()));
}

}  // namespace

DebugServer::DebugServer(uint16_t port, int backlog, std::function<void(const std::string&)> say,
                         std::chrono::milliseconds silence_bound)
    : say_(std::move(say)), silence_bound_(silence_bound)
{
    const Listener listener = listen_on_loopback(port, backlog);
    listener_ = listener.fd;
    port_ = listener.port;
}

DebugServer::~DebugServer()
{
    close_socket(client_);
    close_socket(listener_);
}

void DebugServer::attach_block(Core& core, vboard::Board& board, std::function<void()> reset)
{
    board_ = &board;
    target_ = std::make_unique<CoreTarget>(core, board, std::move(reset));
    block_ = std::make_unique<DebugBlock>(*target_);
}

void DebugServer::detach_block()
{
    // The block was built on *target_, so it goes first.
    block_.reset();
    target_.reset();
}

bool DebugServer::wait_readable(int fd, std::chrono::milliseconds bound)
{
    const auto until = Clock::now() + bound;
    for (;;) {
        stop_if_interrupted();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // A signal ends the poll early (EINTR); the look above then sees it.
        if (readable(fd, slice_ms(left))) {
            return true;
        }
        stop_if_interrupted();
        if (while_waiting_) {
            while_waiting_();
        }
        // Checked after the poll, so even a bound of zero looks at the descriptor once.
        if (Clock::now() >= until) {
            return false;
        }
    }
}

bool DebugServer::wait_readable_for_ever(int fd)
{
    // Leaves only by a readable descriptor or by an exception such as StopRun.
    while (!wait_readable(fd, WAIT_SLICE)) {
    }
    return true;
}

bool DebugServer::take_client()
{
    client_ = accept_client(listener_);
    if (client_ < 0) {
        return false;
    }
    say_("debugger attached at " + vboard::format_time(board_->now()));
    return true;
}

bool DebugServer::send_to_client(std::span<const uint8_t> bytes)
{
    // Silence counts from the last bytes the socket took, so a long reply to a slow reader may
    // take longer than the bound in total.
    auto last_taken = Clock::now();
    std::size_t sent = 0;
    while (client_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT leaves
        // the waiting to this loop, which can be interrupted.
        const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            last_taken = Clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close_client();
            return false;
        }
        if (run_over_) {  // the run's last word is not waited for
            close_client();
            return false;
        }
        stop_if_interrupted();
        const auto silent = Clock::now() - last_taken;
        if (silent >= silence_bound_) {
            end_run("the debugger read nothing for " + silence_text());
        }
        // The poll's result is not needed, since the next send shows whether there is room.
        pollfd p{client_, POLLOUT, 0};
        ::poll(&p, 1, slice_ms(std::chrono::duration_cast<std::chrono::milliseconds>(silence_bound_ - silent)));
        if (while_waiting_) {
            while_waiting_();
        }
    }
    return client_ >= 0;
}

void DebugServer::close_client() { close_socket(client_); }

void DebugServer::close_listener() { close_socket(listener_); }

void DebugServer::stop_if_interrupted() const
{
    if (!run_over_ && interrupted_ && interrupted_()) {
        throw vboard::StopRun{};
    }
}

void DebugServer::end_run(const std::string& why)
{
    say_(why + " at " + vboard::format_time(board_->now()) + "; the run ends");
    close_client();
    throw vboard::StopRun{};
}

std::string DebugServer::silence_text() const { return std::to_string(silence_bound_.count()) + " ms"; }

}  // namespace emu
