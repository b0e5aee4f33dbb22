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
constexpr unsigned STEP = 1;

}  // namespace

StlinkServer::StlinkServer(uint16_t port, std::function<void(const std::string&)> say,
                           std::chrono::milliseconds silence_bound)
    : DebugServer(port, BACKLOG, std::move(say), silence_bound)
{
}

void StlinkServer::attach(Core& core, vboard::Board& board, std::function<void()> reset)
{
    attach_block(core, board, std::move(reset));
    // The debugger takes the core before its first instruction, as under reset.
    block_->enable_debug(true);
    block_->halt(DFSR_VCATCH);
    session_ = std::make_unique<stlink::Session>(*block_, board, say_);
}

bool StlinkServer::core_held() const { return block_->halted() || session_->holds_reset(); }

uint64_t StlinkServer::before_slice()
{
    if (!core_held()) {
        // A client is served at every slice: the flash loader OpenOCD runs on the core waits for
        // each block it sends, and the core's time runs on while it waits. The listener is looked
        // at less often: a debugger coming, or a second one to refuse, waits for nothing.
        const bool look_at_listener = ++slices_since_poll_ >= STLINK_POLL_SLICES;
        if (client_ < 0 && !look_at_listener) {
            return NO_SLICE_LIMIT;
        }
        if (look_at_listener) {
            slices_since_poll_ = 0;
        }
        if (client_ < 0) {
            if (readable(listener_, NOW)) {
                take_debugger();
            }
        } else {
            if (look_at_listener) {
                refuse_second_clients();
            }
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
    detach_block();
}

void StlinkServer::run_ended() { close_client(); }

void StlinkServer::wait_for_client()
{
    wait_readable_for_ever(listener_);
    take_debugger();
}

void StlinkServer::take_debugger()
{
    if (!take_client()) {
        return;
    }
    session_ = std::make_unique<stlink::Session>(*block_, *board_, say_);
    last_exchange_ = std::chrono::steady_clock::now();
}

void StlinkServer::refuse_second_clients()
{
    while (readable(listener_, NOW)) {
        // Accepted only to be closed: left in the backlog, it would hang unanswered.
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
            if (!send_to_client(*reply)) {
                client_left();
                return;
            }
            answered = true;
        }
        if (answered) {
            // The client's silence counts from the last reply it has had, not from its request:
            // the time the answers took (a long one, or a client slow to read them) is not its.
            last_exchange_ = std::chrono::steady_clock::now();
        }
        if (client_ < 0 || (answered && !session_->partial()) || (!wait && !readable(client_, NOW))) {
            return;
        }
        if (!receive(drop_if_silent())) {
            return;
        }
    }
}

// False when the client has gone.
bool StlinkServer::receive(std::chrono::milliseconds bound)
{
    if (!wait_readable(client_, std::min(bound, WAIT_SLICE))) {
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
    last_exchange_ = std::chrono::steady_clock::now();
    session_->feed({buffer.data(), static_cast<std::size_t>(got)});
    return true;
}

std::chrono::milliseconds StlinkServer::drop_if_silent()
{
    if (client_ < 0) {
        return silence_bound_;
    }
    const auto silent = std::chrono::steady_clock::now() - last_exchange_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(silence_bound_ - silent);
    if (left.count() <= 0) {
        end_run("stlink: the debugger sent nothing for " + silence_text());
    }
    return left;
}

void StlinkServer::client_left()
{
    close_client();
    if (!session_->closed()) {
        end_run("the debugger went away");
    }
    say_("debugger detached at " + vboard::format_time(board_->now()) +
         (core_held() ? "; the core stays halted until a debugger attaches again on 127.0.0.1:" + std::to_string(port_)
                      : "; the core runs on"));
}

}  // namespace emu
