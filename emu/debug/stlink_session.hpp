// The stlink-server protocol with one ST-LINK/V2-1 behind it, answered against the emulated core:
// the server's requests (version, device list and info, open, close, USB command relay), and the
// ST-LINK commands OpenOCD sends through the relay on its hla and dapdirect paths. Bytes go in
// as they come; each whole request gets its whole reply, sent back in one piece.
//
// Every request is bounded: what it may carry is at most MAX_USB_DATA bytes, and the bytes
// waiting for the rest of a request never grow past one request. An unknown, malformed or
// oversized request gets an error status and is told in one line, once per kind of fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "emu/debug/access_ports.hpp"
#include "emu/debug/debug_block.hpp"
#include "vboard/bus/board.hpp"

namespace emu::stlink {

constexpr uint32_t MAX_USB_DATA = 0x10000;
constexpr std::size_t USB_COMMAND_BYTES = 32;
constexpr std::size_t STLINK_COMMAND_BYTES = 16;

// Server request codes.
constexpr uint8_t REFRESH_DEVICES = 0x00;
constexpr uint8_t DEVICE_COUNT = 0x01;
constexpr uint8_t DEVICE_INFO = 0x02;
constexpr uint8_t OPEN_DEVICE = 0x03;
constexpr uint8_t CLOSE_DEVICE = 0x04;
constexpr uint8_t USB_COMMAND = 0x05;
constexpr uint8_t SERVER_VERSION = 0x06;

// Server status words.
constexpr uint32_t STATUS_OK = 0x00000001;
constexpr uint32_t STATUS_MEMORY = 0x1000;
constexpr uint32_t STATUS_BAD_PARAMETER = 0x1002;
constexpr uint32_t STATUS_OPEN_ERROR = 0x1003;
constexpr uint32_t STATUS_TRUNCATED = 0x1052;
constexpr uint32_t STATUS_NOT_AVAILABLE = 0x1053;

// USB command directions.
constexpr uint8_t DIRECTION_WRITE = 0;
constexpr uint8_t DIRECTION_READ = 1;
constexpr uint8_t DIRECTION_TRACE_READ = 3;

// ST-LINK status bytes.
constexpr uint8_t DEBUG_OK = 0x80;
constexpr uint8_t DEBUG_FAULT = 0x81;
constexpr uint8_t SWD_AP_FAULT = 0x11;

// The one probe: an ST-LINK/V2-1 (firmware V2J40M27).
constexpr uint32_t DEVICE_ID = 1;
constexpr uint32_t CONNECTION_ID = 1;
constexpr uint16_t ST_VID = 0x0483;
constexpr uint16_t STLINK_V2_1_PID = 0x374B;
constexpr const char* SERIAL = "MANDELSIM0001";

class Session {
public:
    // `say` gets the lines; `reset` carries out a system reset of the board.
    Session(DebugBlock& block, vboard::Board& board, std::function<void(const std::string&)> say);

    void feed(std::span<const uint8_t> bytes);
    // The reply to the next whole request, if one has come.
    std::optional<std::vector<uint8_t>> next_reply();
    // Bytes of an unfinished request are waiting.
    [[nodiscard]] bool partial() const { return !pending_.empty() || discard_ != 0; }
    // The client closed its device (it let go of the probe in order).
    [[nodiscard]] bool closed() const { return closed_; }
    // NRST is held low: the core stays in reset.
    [[nodiscard]] bool holds_reset() const { return nrst_low_; }

private:
    struct Request {
        std::size_t length;  // bytes taken from the input
        std::vector<uint8_t> reply;
    };
    std::optional<Request> answer(std::span<const uint8_t> in);
    std::optional<Request> usb_command(std::span<const uint8_t> in);
    std::vector<uint8_t> stlink_command(std::span<const uint8_t> command, uint8_t direction, uint32_t size,
                                        std::span<const uint8_t> data, uint32_t& status);
    std::vector<uint8_t> debug_command(std::span<const uint8_t> command, std::span<const uint8_t> data,
                                       uint32_t& status);
    std::vector<uint8_t> read_memory(std::span<const uint8_t> command);
    void write_memory(std::span<const uint8_t> command, std::span<const uint8_t> data, uint32_t& status);
    std::vector<uint8_t> debug_register_read(uint32_t address);
    void debug_register_write(uint32_t address, uint32_t value);
    std::vector<uint8_t> all_registers();
    void drive_nrst(uint8_t level, uint32_t& status);
    void reset_if_requested();
    void tell_once(const std::string& kind, const std::string& line);

    DebugBlock& block_;
    vboard::Board& board_;
    AccessPorts ports_;
    std::function<void(const std::string&)> say_;
    std::vector<uint8_t> pending_;
    std::size_t discard_ = 0;  // bytes of an oversized request still to come, dropped unseen
    std::set<std::string> told_;
    uint8_t last_rw_status_ = DEBUG_OK;
    bool debug_mode_ = false;
    bool closed_ = false;
    bool nrst_low_ = false;
};

}  // namespace emu::stlink
