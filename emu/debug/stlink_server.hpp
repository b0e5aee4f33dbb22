// An stlink-server endpoint for the emulated board, on 127.0.0.1 only: OpenOCD's
// `hla_stlink_backend tcp PORT` and `st-link backend tcp PORT` reach one ST-LINK/V2-1 through it,
// wired to the emulated core's debug block.
//
// The core waits halted at power-on, with halting debug on, until a debugger takes it; while it
// is halted nothing runs and virtual time stands still. One client at a time, as on a probe: a
// second is refused. A client that closes its device lets the core run on (another may come);
// one that goes away without, or sends nothing for IDLE_BOUND, ends the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "emu/debug/core_target.hpp"
#include "emu/debug/debug_block.hpp"
#include "emu/debug/debug_port.hpp"
#include "emu/debug/stlink_session.hpp"

namespace emu {

// While the core runs and no client is there, the listener is looked at once in this many slices.
constexpr unsigned STLINK_POLL_SLICES = 16;
// OpenOCD polls the target every 100 ms; a client silent this long has gone.
constexpr std::chrono::milliseconds IDLE_BOUND{10'000};

class StlinkServer : public DebugPort {
public:
    // Listens on 127.0.0.1:`port`; 0 takes any free port (see port()). Throws ListenError.
    StlinkServer(uint16_t port, std::function<void(const std::string&)> say,
                 std::chrono::milliseconds idle_bound = IDLE_BOUND);
    ~StlinkServer() override;
    StlinkServer(const StlinkServer&) = delete;
    StlinkServer& operator=(const StlinkServer&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }
    // Whether the core is halted for a debugger now, and whether one is connected.
    [[nodiscard]] bool holds_core() const { return block_ && block_->halted(); }
    [[nodiscard]] bool connected() const { return client_ >= 0; }
    // Called again and again while the core waits for the debugger (the window stays drawn).
    void while_waiting(std::function<void()> call) { while_waiting_ = std::move(call); }

    void attach(Core& core, vboard::Board& board, std::function<void()> reset) override;
    uint64_t before_slice() override;
    void after_slice(const Slice& slice) override;
    [[nodiscard]] bool watching() const override;
    [[nodiscard]] bool debugging() const override { return block_ && block_->debug_enabled(); }
    [[nodiscard]] bool masks_interrupts() const override { return block_ && block_->masks_interrupts(); }
    void after_reset() override { block_->after_reset(); }
    bool hold_in_lockup() override;
    void detach() override;

    // The run is over: a client still connected is let go.
    void run_ended();

private:
    [[nodiscard]] bool core_held() const;
    void wait_for_client();
    void take_client();
    void refuse_second_clients();
    // Answers what has come; with `wait`, waits (within the idle bound) for at least one request.
    void serve(bool wait);
    bool receive(int timeout_ms);
    // Ends the run when the client has been silent for the idle bound; else the time left.
    std::chrono::milliseconds drop_if_silent();
    void client_left();
    [[noreturn]] void end_run(const std::string& why);

    std::function<void(const std::string&)> say_;
    std::chrono::milliseconds idle_bound_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    vboard::Board* board_ = nullptr;
    std::unique_ptr<CoreTarget> target_;
    std::unique_ptr<DebugBlock> block_;
    std::unique_ptr<stlink::Session> session_;
    std::function<void()> while_waiting_;
    std::chrono::steady_clock::time_point last_heard_;
    unsigned slices_since_poll_ = 0;
    bool second_told_ = false;
};

}  // namespace emu
