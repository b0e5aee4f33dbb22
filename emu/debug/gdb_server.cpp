/*
 * Lets one debugger control the core over a TCP connection. before_slice() is where packets are
 * served: while the debug block is halted it stays there, passing bytes through reader_ to
 * session_, sending the replies and acting on the resume request that comes with them.
 * after_slice() only notes why the core stopped in stop_, and the next before_slice() reports it.
 * Since these methods use block_ without a check, attach() must come first. A lost connection or a
 * kill ends the run by throwing vboard::StopRun out of before_slice().
 */
#include "emu/debug/gdb_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "emu/debug/debug_registers.hpp"
#include "vboard/bus/stop_run.hpp"

namespace emu {

namespace {

constexpr int BACKLOG = 1;
constexpr std::size_t RECEIVE_CHUNK = 4096;
constexpr int NO_WAIT = 0;
// poll() blocks without limit on a negative timeout and returns at once on 0.
constexpr int WAIT_FOR_EVER = -1;
constexpr unsigned STEP = 1;
// While waiting, the window is drawn again this often.
constexpr int WAIT_SLICE_MS = 50;
const std::string ABORTED = "X06";  // ended by SIGABRT

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The exit packet has room for one byte of status, so 256 is sent as W00 and -1 as Wff.
std::string exit_reply(int status)
{
    char text[8];
    std::snprintf(text, sizeof text, "W%02x", static_cast<unsigned>(status) & 0xFFU);
    return text;
}

}  // namespace

GdbServer::GdbServer(uint16_t port, std::function<void(const std::string&)> say) : say_(std::move(say))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw GdbServerError(system_error("cannot open a socket"));
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, BACKLOG) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The message is built before close(), which may change errno. The destructor does not run
        // for a constructor that throws, so the listener has to be closed here.
        const std::string why = system_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        ::close(listener_);
        throw GdbServerError(why);
    }
    // With port 0 the system picks a free port at bind(), and getsockname() has written the chosen
    // one into address.
    port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer()
{
    close_connection();
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

void GdbServer::attach(Core& core, vboard::Board& board, std::function<void()> reset)
{
    board_ = &board;
    target_ = std::make_unique<CoreTarget>(core, board, std::move(reset));
    block_ = std::make_unique<DebugBlock>(*target_);
    // A GDB session is halting debug from the start; the core waits halted for the debugger.
    block_->enable_debug(true);
    block_->halt(DFSR_HALTED);
    session_ = std::make_unique<gdb::Session>(*block_);
}

// The order matters: the look for an interrupt comes first because it may halt the block, and the
// halted branch below then reports that stop in the same call. The stop goes out before serve(),
// since a debugger that has resumed the core waits for it before sending more. When serve()
// returns the core has been let go, and the result is one step or an unlimited slice.
uint64_t GdbServer::before_slice()
{
    if (running() && connection_ >= 0 &&
        (++slices_since_poll_ >= INTERRUPT_POLL_SLICES ||
         std::chrono::steady_clock::now() - last_poll_ >= INTERRUPT_POLL_WALL)) {
        slices_since_poll_ = 0;
        last_poll_ = std::chrono::steady_clock::now();
        look_for_interrupt();
    }
    if (block_->halted()) {
        if (connection_ < 0) {
            accept_debugger();
        }
        if (stop_) {
            send_packet(session_->stopped(*stop_));
            stop_.reset();
        }
        serve();
    }
    return block_->stepping() ? STEP : NO_SLICE_LIMIT;
}

bool GdbServer::running() const { return !block_->halted() && !block_->stepping(); }

void GdbServer::after_slice(const Slice& slice)
{
    // False means that the slice brought no stop, so nothing is left for before_slice() to report.
    if (!block_->after_slice(slice)) {
        return;
    }
    if (!block_->debug_enabled()) {
        // A point left set after the debugger detached: no one is there to hold the core.
        block_->resume(false);
        return;
    }
    if (const auto& hit = block_->last_hit()) {
        const auto why = is_watch(hit->kind) ? gdb::StopReason::Why::watchpoint : gdb::StopReason::Why::breakpoint;
        stop_ = gdb::StopReason{why, hit->kind, hit->address};
    } else {
        stop_ = gdb::StopReason{};  // the end of a step, or a BKPT instruction
    }
}

void GdbServer::after_reset()
{
    // Read before the block's own reset, so that a halt lost in that reset can be told from a core
    // that was running.
    const bool held = block_->halted();
    block_->after_reset();
    // GDB's reset keeps the core halted, as its session expects.
    if (held && !block_->halted()) {
        block_->halt(DFSR_HALTED);
    }
}

bool GdbServer::hold_in_lockup()
{
    // With no debugger to show the lockup to, false leaves the handling to the caller.
    if (connection_ < 0 || !block_->debug_enabled()) {
        return false;
    }
    block_->lock_up();
    stop_ = gdb::StopReason{};
    return true;
}

// Takes down what attach() built, in reverse order, since the session was given the block and the
// block the target. Afterwards watching(), debugging() and masks_interrupts() answer false because
// block_ is null. The connection stays open so that run_ended() or run_failed() can still use it.
void GdbServer::detach()
{
    // The breakpoints' hooks go with the core, before it is closed.
    session_.reset();
    block_.reset();
    target_.reset();
}

void GdbServer::run_ended(int status)
{
    if (connection_ >= 0) {
        send_packet(exit_reply(status));
        close_connection();
    }
}

void GdbServer::run_failed()
{
    if (connection_ >= 0) {
        send_packet(ABORTED);
        close_connection();
    }
}

void GdbServer::accept_debugger()
{
    // Checked before the wait as well, because a signal that came earlier would not wake it.
    stop_if_interrupted();
    wait_readable(listener_);
    int fd = -1;
    while ((fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
        stop_if_interrupted();
    }
    if (fd < 0) {
        throw GdbServerError(system_error("cannot accept the debugger"));
    }
    // Every exchange is a few bytes each way: do not hold them back.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connection_ = fd;
    // One debugger per run.
    ::close(listener_);
    listener_ = -1;
    say_("debugger attached at " + vboard::format_time(board_->now()));
}

void GdbServer::serve()
{
    for (;;) {
        while (auto input = reader_.next()) {
            answer(*input);
            // The answer may have resumed the core. Inputs still queued stay in reader_ until the
            // next halt.
            if (!block_->halted()) {
                return;
            }
        }
        if (!receive(true)) {
            end_run("the debugger went away");
        }
        stop_if_interrupted();
    }
}

void GdbServer::stop_if_interrupted()
{
    if (interrupted_ && interrupted_()) {
        throw vboard::StopRun{};
    }
}

void GdbServer::answer(const gdb::Input& input)
{
    using Kind = gdb::Input::Kind;
    switch (input.kind) {
    case Kind::ack:
    case Kind::interrupt:  // already halted
        return;
    case Kind::nack:
        // Before the first packet has been sent there is nothing to repeat.
        if (!last_sent_.empty()) {
            send_raw(last_sent_);
        }
        return;
    case Kind::corrupt:
        if (session_->acknowledging()) {
            send_raw(std::string(1, gdb::NACK));
        }
        return;
    // An overlong packet is acknowledged and answered with an error. A NACK would only make the
    // debugger send the same length again.
    case Kind::too_long:
    case Kind::packet:
        break;
    }
    // The acknowledgement must come before handle(): QStartNoAckMode switches acknowledging off in
    // there, yet that packet itself still needs its '+'.
    if (session_->acknowledging()) {
        send_raw(std::string(1, gdb::ACK));
    }
    if (input.kind == Kind::too_long) {
        send_packet("E01");
        return;
    }
    const gdb::Answer reply = session_->handle(input.payload);
    for (const std::string& payload : reply.replies) {
        send_packet(payload);
    }
    // Replies go out first, because a kill or a detach closes the connection.
    resume_as_asked(reply.resume);
}

// The debugger's step is C_STEP and its continue C_HALT cleared; a detach turns halting debug off.
void GdbServer::resume_as_asked(gdb::Resume how)
{
    switch (how) {
    case gdb::Resume::none:
        return;
    case gdb::Resume::step:
        block_->resume(true);
        return;
    case gdb::Resume::go:
        block_->resume(false);
        slices_since_poll_ = 0;
        return;
    case gdb::Resume::kill:
        // end_run() throws, so control does not run on into the detach case.
        end_run("the debugger ended the run");
    case gdb::Resume::detach:
        say_("debugger detached at " + vboard::format_time(board_->now()) + "; the core runs on");
        close_connection();
        block_->enable_debug(false);
        block_->resume(false);
        return;
    }
}

void GdbServer::look_for_interrupt()
{
    // All that has come, up to a bound: an interrupt behind a flood of bytes is still seen.
    for (std::size_t read = 0; read < RECEIVE_PER_LOOK; read += RECEIVE_CHUNK) {
        // receive() returns true whether or not data came, so the byte count shows when the socket
        // is drained. At 4096 bytes a read, 256 KiB allows at most 64 reads.
        const std::size_t before = reader_.bytes_taken();
        if (!receive(false)) {
            end_run("the debugger went away");
        }
        if (reader_.bytes_taken() == before) {
            break;
        }
    }
    // In all-stop mode nothing but the interrupt comes while the core runs; the rest waits.
    if (reader_.take_interrupt()) {
        stop_ = gdb::StopReason{gdb::StopReason::Why::interrupted};
        block_->halt(DFSR_HALTED);
    }
}

void GdbServer::wait_readable(int fd)
{
    if (!while_waiting_) {
        return;  // the read or accept itself waits
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, WAIT_SLICE_MS);
        // On a poll error other than EINTR the caller goes on to its own accept or poll, which
        // reports the failure. A timeout or a signal leads to the check and the callback below.
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return;
        }
        stop_if_interrupted();
        while_waiting_();
    }
}

bool GdbServer::receive(bool wait)
{
    if (connection_ < 0) {
        return false;
    }
    if (wait) {
        wait_readable(connection_);
    }
    pollfd p{connection_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait ? WAIT_FOR_EVER : NO_WAIT);
    if (ready < 0) {
        // A signal does not mean the debugger has gone: true sends serve() to its interrupt check
        // and then back to waiting.
        return errno == EINTR;
    }
    if (ready == 0) {
        return true;  // nothing yet
    }
    std::array<char, RECEIVE_CHUNK> buffer{};
    const ssize_t got = ::recv(connection_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
        return true;
    }
    // Zero bytes from a readable stream socket mean that the other side has closed it.
    if (got <= 0) {
        return false;
    }
    reader_.feed({buffer.data(), static_cast<std::size_t>(got)});
    return true;
}

void GdbServer::send_packet(const std::string& payload)
{
    last_sent_ = gdb::frame(payload);
    send_raw(last_sent_);
}

void GdbServer::send_raw(const std::string& bytes)
{
    std::size_t sent = 0;
    while (connection_ >= 0 && sent < bytes.size()) {
        // send() may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close_connection();  // the next read finds the debugger gone
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void GdbServer::close_connection()
{
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
}

void GdbServer::end_run(const std::string& why)
{
    say_(why + " at " + vboard::format_time(board_->now()) + "; the run ends");
    // Closed before the throw, so a later run_ended() or run_failed() finds no connection and
    // sends nothing.
    close_connection();
    throw vboard::StopRun{};
}

}  // namespace emu
