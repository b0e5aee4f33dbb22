// An stlink-server endpoint for the emulated board, on 127.0.0.1 only: OpenOCD's
// `hla_stlink_backend tcp PORT` and `st-link backend tcp PORT` reach one ST-LINK/V2-1 through it,
// wired to the emulated core's debug block.
//
// The core waits halted at power-on, with halting debug on, until a debugger takes it; while it
// is halted nothing runs and virtual time stands still. One client at a time, as on a probe: a
// second is refused. A client that closes its device lets the core run on (another may come);
// one that goes away without, or sends nothing (or reads nothing) for the silence bound, ends the
// run. A client that leaves the core halted leaves it to the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "emu/debug/debug_server.hpp"
#include "emu/debug/stlink_session.hpp"

namespace emu {

// While the core runs and no client is there, the listener is looked at once in this many slices.
constexpr unsigned STLINK_POLL_SLICES = 16;

class StlinkServer : public DebugServer {
public:
    // Listens on 127.0.0.1:`port`; 0 takes any free port (see port()). Throws LoopbackError.
    StlinkServer(uint16_t port, std::function<void(const std::string&)> say,
                 std::chrono::milliseconds silence_bound = SILENCE_BOUND);

    // Whether the core is halted for a debugger now.
    [[nodiscard]] bool holds_core() const { return block_ && block_->halted(); }

    void attach(Core& core, vboard::Board& board, std::function<void()> reset) override;
    uint64_t before_slice() override;
    void after_slice(const Slice& slice) override;
    void after_reset() override { block_->after_reset(); }
    bool hold_in_lockup() override;
    void detach() override;

    // The run is over: a client still connected is let go.
    void run_ended();

private:
    [[nodiscard]] bool core_held() const;
    void wait_for_client();
    void take_debugger();
    void refuse_second_clients();
    // Answers what has come; with `wait`, waits (within the idle bound) for at least one request.
    void serve(bool wait);
    bool receive(std::chrono::milliseconds bound);
    // Ends the run when the client has been silent for the silence bound; else the time left.
    std::chrono::milliseconds drop_if_silent();
    void client_left();

    std::unique_ptr<stlink::Session> session_;
    std::chrono::steady_clock::time_point last_exchange_;  // the last request heard, or reply sent
    unsigned slices_since_poll_ = 0;
    bool second_told_ = false;
};

}  // namespace emu
