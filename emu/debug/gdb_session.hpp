// The requests of GDB's remote serial protocol, answered against a halted debug target: one
// packet in, the replies out, and whether the core is to run on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/debug/debug_target.hpp"

namespace emu::gdb {

// The longest memory read in one reply, in bytes (two hex digits each, inside MAX_PACKET).
constexpr uint32_t MAX_TRANSFER = 0x1000;

enum class Resume : uint8_t {
    none,    // stay halted, wait for the next packet
    step,    // one instruction
    go,      // run until a breakpoint, a watchpoint, an interrupt or the end of the run
    kill,    // end the run
    detach,  // let the core run on without a debugger
};

struct Answer {
    std::vector<std::string> replies;  // payloads, in order (console output before the result)
    Resume resume = Resume::none;
};

struct StopReason {
    enum class Why : uint8_t { halted, interrupted, breakpoint, watchpoint };
    Why why = Why::halted;
    PointKind kind = PointKind::software_break;
    uint32_t address = 0;  // the data address that set a watchpoint off
};

class Session {
public:
    explicit Session(DebugTarget& target) : target_(target) {}

    Answer handle(std::string_view packet);
    // The stop reply ("T05...") for a halt; also what '?' answers until the next one.
    std::string stopped(const StopReason& stop);
    // Off once the debugger has asked for no-acknowledgement mode.
    [[nodiscard]] bool acknowledging() const { return acknowledging_; }

private:
    std::string supported(std::string_view features);
    std::string features_read(std::string_view request);
    std::string all_registers() const;
    std::string write_all_registers(std::string_view hex);
    std::string one_register(std::string_view args) const;
    std::string write_one_register(std::string_view args);
    std::string read_memory(std::string_view args);
    // 'M' sends the data in hex, 'X' in binary with escapes; after decoding they are one write.
    using DataDecoder = std::optional<std::vector<uint8_t>> (*)(std::string_view);
    std::string write_memory(std::string_view args, DataDecoder decode);
    std::string point(std::string_view args, bool insert);
    Answer resume(std::string_view args, Resume how);
    Answer resume_actions(std::string_view actions);
    Answer monitor(std::string_view hex_command);

    DebugTarget& target_;
    bool acknowledging_ = true;
    bool swbreak_ = false;
    bool hwbreak_ = false;
    std::string last_stop_ = "S05";
};

}  // namespace emu::gdb
