// What both debug servers (GDB's remote protocol, the ST-LINK endpoint) share: a listener on the
// loopback address, one client at a time, the core's debug block they drive, and the waits in
// between. Every wait ends when the run is interrupted (Ctrl-C) and lets the window be drawn
// meanwhile; a send to a client that has stopped reading is bounded, as its silence is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "emu/debug/core_target.hpp"
#include "emu/debug/debug_block.hpp"
#include "emu/debug/debug_port.hpp"

namespace emu {

// OpenOCD polls the target every 100 ms and GDB reads each reply before it asks again: a client
// that sends nothing, or reads nothing, this long has gone.
constexpr std::chrono::milliseconds SILENCE_BOUND{10'000};
// While waiting, the interrupt is looked at, and the window drawn again, this often.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

class DebugServer : public DebugPort {
public:
    ~DebugServer() override;
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] bool connected() const override { return client_ >= 0; }
    // Called again and again while the core waits for the debugger (the window stays drawn).
    void while_waiting(std::function<void()> call) { while_waiting_ = std::move(call); }
    // Asked at every step of a wait: true ends the run there (vboard::StopRun), as Ctrl-C does.
    void end_waits_when(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

    [[nodiscard]] bool watching() const override { return block_ && (block_->stepping() || target_->any_points()); }
    [[nodiscard]] bool debugging() const override { return block_ && block_->debug_enabled(); }
    [[nodiscard]] bool masks_interrupts() const override { return block_ && block_->masks_interrupts(); }

protected:
    // Listens on 127.0.0.1:`port` (0: any free port). Throws LoopbackError.
    DebugServer(uint16_t port, int backlog, std::function<void(const std::string&)> say,
                std::chrono::milliseconds silence_bound);

    // The core's debug block, made once the runner hands over the core.
    void attach_block(Core& core, vboard::Board& board, std::function<void()> reset);
    void detach_block();

    // Whether `fd` has something to read (or has closed) within `bound`; throws vboard::StopRun
    // when the run is interrupted meanwhile.
    bool wait_readable(int fd, std::chrono::milliseconds bound);
    bool wait_readable_for_ever(int fd);
    // Takes the client waiting on the listener; false when there was none after all.
    bool take_client();
    // The whole of `bytes`; false when the client has gone. A client that reads nothing for the
    // silence bound ends the run.
    bool send_to_client(std::span<const uint8_t> bytes);
    void close_client();
    void close_listener();
    // The run is over: what is still sent to the client (the run's end) goes if the client has
    // room for it now, or the client is let go; it can no longer end the run.
    void run_over() { run_over_ = true; }
    void stop_if_interrupted() const;
    // Says why, with the virtual time, and ends the run (vboard::StopRun).
    [[noreturn]] void end_run(const std::string& why);
    [[nodiscard]] std::string silence_text() const;

    std::function<void(const std::string&)> say_;
    std::chrono::milliseconds silence_bound_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    vboard::Board* board_ = nullptr;
    std::unique_ptr<CoreTarget> target_;
    std::unique_ptr<DebugBlock> block_;
    std::function<void()> while_waiting_;
    std::function<bool()> interrupted_;
    bool run_over_ = false;
};

}  // namespace emu
