// A GDB remote-serial-protocol server for the emulated core, on 127.0.0.1 only. The core waits
// halted at reset until the debugger lets it go; while it is halted nothing runs and virtual time
// stands still. Halted, stepping and running are the debug block's (DHCSR), not the server's own,
// so that what GDB does and what a read of DHCSR says are one state. One debugger per run: when it goes away (or kills the run) the run ends; when it
// detaches the core runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "emu/debug/core_target.hpp"
#include "emu/debug/debug_block.hpp"
#include "emu/debug/debug_port.hpp"
#include "emu/debug/gdb_packets.hpp"
#include "emu/debug/gdb_session.hpp"

namespace emu {

// While running, the connection is looked at for an interrupt once in this many slices, and at
// least this often in wall time, so that an interrupt is answered within a bound however the
// slices fall.
constexpr unsigned INTERRUPT_POLL_SLICES = 1024;
constexpr std::chrono::milliseconds INTERRUPT_POLL_WALL{20};
// The most a look reads; a flood of bytes cannot hold the core in the look.
constexpr std::size_t RECEIVE_PER_LOOK = 256 * 1024;

struct GdbServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GdbServer : public DebugPort {
public:
    // Listens on 127.0.0.1:`port`; 0 takes any free port (see port()). Throws GdbServerError.
    GdbServer(uint16_t port, std::function<void(const std::string&)> say);
    ~GdbServer() override;
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }

    void attach(Core& core, vboard::Board& board, std::function<void()> reset) override;
    uint64_t before_slice() override;
    void after_slice(const Slice& slice) override;
    [[nodiscard]] bool watching() const override { return block_ && (block_->stepping() || target_->any_points()); }
    [[nodiscard]] bool debugging() const override { return block_ && block_->debug_enabled(); }
    [[nodiscard]] bool masks_interrupts() const override { return block_ && block_->masks_interrupts(); }
    void after_reset() override;
    bool hold_in_lockup() override;
    void detach() override;

    // The run is over with this exit status: a debugger still attached hears of it and is let go.
    void run_ended(int status);
    // The run could not go on (the emulator failed): the debugger hears that it was aborted.
    void run_failed();
    // Asked when a wait for the debugger is interrupted by a signal: true ends the run there
    // (vboard::StopRun), as Ctrl-C does; otherwise the wait goes on.
    void end_waits_when(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }
    // Called again and again while the core waits for the debugger (the window stays drawn).
    void while_waiting(std::function<void()> call) { while_waiting_ = std::move(call); }
    [[nodiscard]] bool connected() const override { return connection_ >= 0; }

private:
    void accept_debugger();
    // Until `fd` has something to read: for ever, or in slices with the wait's call between them.
    void wait_readable(int fd);
    void serve();
    void answer(const gdb::Input& input);
    void resume_as_asked(gdb::Resume how);
    void look_for_interrupt();
    [[nodiscard]] bool running() const;
    // Reads what the debugger sent (waiting for it, or not); false when it has gone.
    bool receive(bool wait);
    void send_packet(const std::string& payload);
    void send_raw(const std::string& bytes);
    void close_connection();
    [[noreturn]] void end_run(const std::string& why);
    void stop_if_interrupted();

    std::function<void(const std::string&)> say_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    vboard::Board* board_ = nullptr;
    std::unique_ptr<CoreTarget> target_;
    std::unique_ptr<DebugBlock> block_;
    std::unique_ptr<gdb::Session> session_;
    gdb::PacketReader reader_;
    std::string last_sent_;
    std::optional<gdb::StopReason> stop_;  // to report when the core halts next
    unsigned slices_since_poll_ = 0;
    std::chrono::steady_clock::time_point last_poll_{};
    std::function<bool()> interrupted_;
    std::function<void()> while_waiting_;
};

}  // namespace emu
