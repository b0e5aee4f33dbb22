// A GDB remote-serial-protocol server for the emulated core, on 127.0.0.1 only. The core waits
// halted at reset until the debugger lets it go; while it is halted nothing runs and virtual time
// stands still. Halted, stepping and running are the debug block's (DHCSR), not the server's own,
// so that what GDB does and what a read of DHCSR says are one state. One debugger per run: when
// it goes away (or kills the run, or reads nothing for the silence bound) the run ends; when it
// detaches the core runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "emu/debug/debug_server.hpp"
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

class GdbServer : public DebugServer {
public:
    // Listens on 127.0.0.1:`port`; 0 takes any free port (see port()). Throws LoopbackError.
    GdbServer(uint16_t port, std::function<void(const std::string&)> say,
              std::chrono::milliseconds silence_bound = SILENCE_BOUND);

    void attach(Core& core, vboard::Board& board, std::function<void()> reset) override;
    uint64_t before_slice() override;
    void after_slice(const Slice& slice) override;
    void after_reset() override;
    bool hold_in_lockup() override;
    void detach() override;

    // The run is over with this exit status: a debugger still attached hears of it and is let go.
    void run_ended(int status);
    // The run could not go on (the emulator failed): the debugger hears that it was aborted.
    void run_failed();

private:
    void accept_debugger();
    void serve();
    void answer(const gdb::Input& input);
    void resume_as_asked(gdb::Resume how);
    void look_for_interrupt();
    [[nodiscard]] bool running() const;
    // Reads what the debugger sent (waiting for it, or not); false when it has gone.
    bool receive(bool wait);
    void send_packet(const std::string& payload);
    void send_raw(const std::string& bytes);

    std::unique_ptr<gdb::Session> session_;
    gdb::PacketReader reader_;
    std::string last_sent_;
    std::optional<gdb::StopReason> stop_;  // to report when the core halts next
    unsigned slices_since_poll_ = 0;
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace emu
