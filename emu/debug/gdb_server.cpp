#include "emu/debug/gdb_server.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emu/debug/debug_registers.hpp"
#include "emu/debug/loopback.hpp"

namespace emu {

namespace {

constexpr int BACKLOG = 1;
constexpr std::size_t RECEIVE_CHUNK = 4096;
constexpr int NOW = 0;
constexpr unsigned STEP = 1;
const std::string ABORTED = "X06";  // ended by SIGABRT

// The exit packet has room for one byte of status, so 256 is sent as W00 and -1 as Wff.
std::string exit_reply(int status)
{
    char text[8];
    std::snprintf(text, sizeof text, "W%02x", static_cast<unsigned>(status) & 0xFFU);
    return text;
}

}  // namespace

GdbServer::GdbServer(uint16_t port, std::function<void(const std::string&)> say,
                     std::chrono::milliseconds silence_bound)
    : DebugServer(port, BACKLOG, std::move(say), silence_bound)
{
}

void GdbServer::attach(Core& core, vboard::Board& board, std::function<void()> reset)
{
    attach_block(core, board, std::move(reset));
    // A GDB session is halting debug from the start; the core waits halted for the debugger.
    block_->enable_debug(true);
    block_->halt(DFSR_HALTED);
    session_ = std::make_unique<gdb::Session>(*block_);
}

uint64_t GdbServer::before_slice()
{
    if (running() && client_ >= 0 &&
        (++slices_since_poll_ >= INTERRUPT_POLL_SLICES ||
         std::chrono::steady_clock::now() - last_poll_ >= INTERRUPT_POLL_WALL)) {
        slices_since_poll_ = 0;
        last_poll_ = std::chrono::steady_clock::now();
        look_for_interrupt();
    }
    if (block_->halted()) {
        if (client_ < 0) {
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
    if (client_ < 0 || !block_->debug_enabled()) {
        return false;
    }
    block_->lock_up();
    stop_ = gdb::StopReason{};
    return true;
}

void GdbServer::detach()
{
    // The breakpoints' hooks go with the core, before it is closed.
    session_.reset();
    detach_block();
}

void GdbServer::run_ended(int status)
{
    run_over();
    if (client_ >= 0) {
        send_packet(exit_reply(status));
        close_client();
    }
}

void GdbServer::run_failed()
{
    run_over();
    if (client_ >= 0) {
        send_packet(ABORTED);
        close_client();
    }
}

void GdbServer::accept_debugger()
{
    wait_readable_for_ever(listener_);
    if (!take_client()) {
        throw LoopbackError("cannot accept the debugger: " + std::string(std::strerror(errno)));
    }
    // One debugger per run.
    close_listener();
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
        end_run("the debugger ended the run");
    case gdb::Resume::detach:
        say_("debugger detached at " + vboard::format_time(board_->now()) + "; the core runs on");
        close_client();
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

bool GdbServer::receive(bool wait)
{
    if (client_ < 0) {
        return false;
    }
    if (wait) {
        wait_readable_for_ever(client_);
    } else if (!readable(client_, NOW)) {
        return true;  // nothing yet
    }
    std::array<char, RECEIVE_CHUNK> buffer{};
    const ssize_t got = ::recv(client_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
        return true;
    }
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
    // A debugger gone is found by the next read.
    send_to_client({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace emu
