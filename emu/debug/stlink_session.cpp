/*
 * Turns the byte stream of an stlink-server client into operations on the emulated debug block.
 * The server feeds in what it received and then takes replies until there are none; each reply
 * consumes one request from the front of the pending bytes. Device requests are answered directly,
 * while a USB command passes down through the ST-LINK and debug command layers to memory,
 * registers or reset. Refusals show in the server status word, whereas failed target accesses show
 * in the debug status, part of which is kept until the client asks for it.
 */
#include "emu/debug/stlink_session.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "emu/debug/debug_registers.hpp"
#include "vboard/bus/hex.hpp"

namespace emu::stlink {

namespace {

// ST-LINK commands (byte 0), and the debug commands' sub-commands (byte 1).
constexpr uint8_t GET_VERSION = 0xF1;
constexpr uint8_t DEBUG_COMMAND = 0xF2;
constexpr uint8_t DFU_COMMAND = 0xF3;
constexpr uint8_t GET_CURRENT_MODE = 0xF5;
constexpr uint8_t GET_TARGET_VOLTAGE = 0xF7;

constexpr uint8_t FORCE_DEBUG = 0x02;
constexpr uint8_t READ_MEMORY_32 = 0x07;
constexpr uint8_t WRITE_MEMORY_32 = 0x08;
constexpr uint8_t RUN_CORE = 0x09;
constexpr uint8_t STEP_CORE = 0x0A;
constexpr uint8_t READ_MEMORY_8 = 0x0C;
constexpr uint8_t WRITE_MEMORY_8 = 0x0D;
constexpr uint8_t EXIT_DEBUG = 0x21;
constexpr uint8_t ENTER_DEBUG = 0x30;
constexpr uint8_t READ_IDCODES = 0x31;
constexpr uint8_t RESET_SYSTEM = 0x32;
constexpr uint8_t READ_REGISTER = 0x33;
constexpr uint8_t WRITE_REGISTER = 0x34;
constexpr uint8_t WRITE_DEBUG_REGISTER = 0x35;
constexpr uint8_t READ_DEBUG_REGISTER = 0x36;
constexpr uint8_t READ_ALL_REGISTERS = 0x3A;
constexpr uint8_t DRIVE_NRST = 0x3C;
constexpr uint8_t LAST_RW_STATUS = 0x3E;
constexpr uint8_t STOP_TRACE = 0x41;
constexpr uint8_t SWD_SPEED = 0x43;
constexpr uint8_t JTAG_SPEED = 0x44;
constexpr uint8_t READ_DAP_REGISTER = 0x45;
constexpr uint8_t WRITE_DAP_REGISTER = 0x46;
constexpr uint8_t READ_MEMORY_16 = 0x47;
constexpr uint8_t WRITE_MEMORY_16 = 0x48;
constexpr uint8_t OPEN_AP = 0x4B;
constexpr uint8_t CLOSE_AP = 0x4C;

constexpr uint8_t MODE_MASS_STORAGE = 0x01;
constexpr uint8_t MODE_DEBUG = 0x02;
constexpr uint8_t NRST_LOW = 0;
constexpr uint8_t NRST_HIGH = 1;
constexpr uint8_t NRST_PULSE = 2;

// V2, JTAG/SWD firmware 40 (every feature both paths use), SWIM 27.
constexpr uint16_t VERSION_WORD = (2U << 12) | (40U << 6) | 27U;
// OpenOCD shows 2 x 1.2 V x b / a: 3.3 V.
constexpr uint32_t VOLTAGE_A = 1000;
constexpr uint32_t VOLTAGE_B = 1375;
// API 2: memory packets are not held to 1 KiB.
constexpr uint32_t SERVER_API = 2;
constexpr uint32_t SERVER_MAJOR = 2;
constexpr uint32_t SERVER_MINOR = 1;
constexpr uint32_t SERVER_BUILD = 0;

constexpr std::size_t SERIAL_BYTES = 32;
constexpr std::size_t SHORT_REPLY = 2;
constexpr std::size_t WORD_REPLY = 8;
constexpr std::size_t IDCODES_REPLY = 12;
constexpr std::size_t RW_STATUS_REPLY = 12;
constexpr std::size_t ALL_REGISTERS = 21;
constexpr unsigned WORD = 4;
constexpr unsigned HALFWORD = 2;

// Offsets in a USB command request and in an ST-LINK command.
constexpr std::size_t USB_CONNECTION = 4;
constexpr std::size_t USB_STLINK_COMMAND = 8;
constexpr std::size_t USB_DIRECTION = 24;
constexpr std::size_t USB_SIZE = 28;
constexpr std::size_t ARG = 2;        // the first argument of a debug command
constexpr std::size_t ARG_VALUE = 6;  // a second word
constexpr std::size_t MEMORY_AP = 8;  // the access port of a memory command
// The register selector takes one byte at ARG, so the value follows at the odd offset 3.
constexpr std::size_t REGISTER_VALUE = 3;
constexpr std::size_t DEVICE_ARG = 4;

// Neither reader checks bounds: callers must already know that the bytes are there.
uint16_t u16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8U)); }

uint32_t u32(std::span<const uint8_t> b, std::size_t at)
{
    uint32_t v = 0;
    // Copying allows offsets that are not word-aligned, such as REGISTER_VALUE; the bytes are
    // taken in the host's order.
    std::memcpy(&v, b.data() + at, WORD);
    return v;
}

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8U));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first: 0x12345678 goes out as 78 56 34 12.
    for (unsigned i = 0; i < WORD; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8U * i)));
    }
}

std::vector<uint8_t> status_only(uint32_t status)
{
    std::vector<uint8_t> out;
    put_u32(out, status);
    return out;
}

// A debug command's two-byte answer.
std::vector<uint8_t> debug_status(uint8_t status) { return {status, 0}; }

// A debug command's status word, then a value.
std::vector<uint8_t> status_and_value(uint8_t status, uint32_t value)
{
    // The status byte is padded to a word, so the value starts at offset 4 and the answer has 8
    // bytes.
    std::vector<uint8_t> out{status, 0, 0, 0};
    put_u32(out, value);
    return out;
}

bool is_memory_read(uint8_t sub) { return sub == READ_MEMORY_32 || sub == READ_MEMORY_16 || sub == READ_MEMORY_8; }
bool is_memory_write(uint8_t sub) { return sub == WRITE_MEMORY_32 || sub == WRITE_MEMORY_16 || sub == WRITE_MEMORY_8; }

// How many bytes a server request takes before any data it carries; 0 for an unknown code.
std::size_t request_length(uint8_t code)
{
    switch (code) {
    case DEVICE_COUNT:
        return 1;
    case REFRESH_DEVICES:
        return 2;
    case SERVER_VERSION:
        return 4;
    case DEVICE_INFO:
    case OPEN_DEVICE:
    case CLOSE_DEVICE:
        return 8;
    case USB_COMMAND:
        return USB_COMMAND_BYTES;
    default:
        return 0;
    }
}

}  // namespace

// StlinkServer makes a new session for each client it takes, so pending bytes, modes and the lines
// already told start afresh. The session goes on using the block and the board, and must be
// dropped before they are detached.
Session::Session(DebugBlock& block, vboard::Board& board, std::function<void(const std::string&)> say)
    : block_(block), board_(board), ports_(block), say_(std::move(say))
{
}

void Session::tell_once(const std::string& kind, const std::string& line)
{
    // The kind, not the text, decides whether a line is said: after one unknown command, a
    // different unknown command is refused silently. This keeps a client that repeats a request
    // from flooding the output.
    if (told_.insert(kind).second) {
        say_("stlink: " + line);
    }
}

void Session::feed(std::span<const uint8_t> bytes)
{
    // Bytes still owed to a refused request are thrown away before anything is stored. With 40 to
    // discard, a feed of 50 bytes drops 40 and keeps the last 10 as the start of the next request.
    const std::size_t dropped = std::min(discard_, bytes.size());
    discard_ -= dropped;
    pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(dropped), bytes.end());
}

std::optional<std::vector<uint8_t>> Session::next_reply()
{
    if (pending_.empty() || discard_ != 0) {
        return std::nullopt;
    }
    std::optional<Request> request = answer(pending_);
    if (!request) {
        return std::nullopt;  // the rest is still to come
    }
    // A request may be longer than what has arrived, when it was refused before its data came. If
    // it is 100 bytes long and 60 are pending, all 60 go and the other 40 are left for feed() to
    // drop.
    const std::size_t taken = std::min(request->length, pending_.size());
    discard_ = request->length - taken;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    return std::move(request->reply);
}

std::optional<Session::Request> Session::answer(std::span<const uint8_t> in)
{
    // Reading the first byte relies on next_reply() having checked that something is pending.
    const uint8_t code = in[0];
    const std::size_t length = request_length(code);
    if (length == 0) {
        // Where the next request starts cannot be known: what has come is dropped.
        tell_once("request", "unknown request 0x" + vboard::hex_bytes(in.first(1)) + ": refused");
        return Request{in.size(), status_only(STATUS_NOT_AVAILABLE)};
    }
    // Nothing is consumed here, so the same request is looked at again from its first byte when
    // more arrives. Anything done before a request is known to be complete would therefore be done
    // more than once.
    if (in.size() < length) {
        return std::nullopt;
    }
    std::vector<uint8_t> reply;
    switch (code) {
    case SERVER_VERSION:
        for (const uint32_t word : {SERVER_API, SERVER_MAJOR, SERVER_MINOR, SERVER_BUILD}) {
            put_u32(reply, word);
        }
        break;
    case REFRESH_DEVICES:
        reply = status_only(STATUS_OK);
        break;
    case DEVICE_COUNT:
        reply = status_only(1);
        break;
    case DEVICE_INFO: {
        // OpenOCD puts the size of the reply it expects where an index could be: there is one device.
        reply = status_only(STATUS_OK);
        put_u32(reply, DEVICE_ID);
        std::array<uint8_t, SERIAL_BYTES> serial{};
        // The serial number fills a field of fixed size, with zeros after the text; SERIAL must
        // not be longer than SERIAL_BYTES.
        std::memcpy(serial.data(), SERIAL, std::strlen(SERIAL));
        reply.insert(reply.end(), serial.begin(), serial.end());
        put_u16(reply, ST_VID);
        put_u16(reply, STLINK_V2_1_PID);
        reply.push_back(0);  // not in use
        break;
    }
    case OPEN_DEVICE: {
        const bool known = u32(in, DEVICE_ARG) == DEVICE_ID;
        reply = status_only(known ? STATUS_OK : STATUS_OPEN_ERROR);
        put_u32(reply, CONNECTION_ID);
        closed_ = false;
        break;
    }
    case CLOSE_DEVICE:
        reply = status_only(STATUS_OK);
        // The server asks whether the session was closed when the connection drops: after a close
        // the core may run on, without one the run ends.
        closed_ = true;
        break;
    default:
        return usb_command(in);
    }
    return Request{length, std::move(reply)};
}

std::optional<Session::Request> Session::usb_command(std::span<const uint8_t> in)
{
    const uint8_t direction = in[USB_DIRECTION];
    const uint32_t size = u32(in, USB_SIZE);
    // Only a write brings data behind the command. For the other directions the size says how much
    // the client expects back, and must not be counted as request bytes.
    const std::size_t carried = direction == DIRECTION_WRITE ? size : 0;
    if (size > MAX_USB_DATA) {
        tell_once("size", "a USB command of " + std::to_string(size) + " bytes, over the " +
                              std::to_string(MAX_USB_DATA) + " a request may carry: refused");
        // The refusal comes before the data is waited for, so an oversized write is never
        // collected. Its full length is still returned, which lets next_reply() discard the rest
        // and find the next request.
        return Request{USB_COMMAND_BYTES + carried, status_only(STATUS_BAD_PARAMETER)};
    }
    // The command runs only when all its data is there, since the handlers work on the whole of it
    // at once.
    if (in.size() < USB_COMMAND_BYTES + carried) {
        return std::nullopt;
    }
    const auto command = in.subspan(USB_STLINK_COMMAND, STLINK_COMMAND_BYTES);
    uint32_t status = STATUS_OK;
    std::vector<uint8_t> data;
    // These checks follow the wait for the data, so a refused command is still consumed whole and
    // the stream stays in step.
    if (u32(in, USB_CONNECTION) != CONNECTION_ID) {
        tell_once("connection", "a USB command on a connection that is not open: refused");
        status = STATUS_BAD_PARAMETER;
    } else if (direction != DIRECTION_WRITE && direction != DIRECTION_READ && direction != DIRECTION_TRACE_READ) {
        tell_once("direction", "a USB command with direction " + std::to_string(direction) + ": refused");
        status = STATUS_BAD_PARAMETER;
    } else {
        // The handlers change the status only to refuse; otherwise it stays STATUS_OK.
        data = stlink_command(command, direction, size, in.subspan(USB_COMMAND_BYTES, carried), status);
    }
    std::vector<uint8_t> reply = status_only(status);
    // The data is padded with zeros or cut to the requested size, even after a refusal: a refused
    // read of 8 bytes still gets 4 + 8 = 12. For a write the client gets the status word alone,
    // and whatever the handler returned is dropped.
    if (direction == DIRECTION_READ || direction == DIRECTION_TRACE_READ) {
        // The client takes the reply in one piece of the size it asked for.
        data.resize(size);
        reply.insert(reply.end(), data.begin(), data.end());
    }
    return Request{USB_COMMAND_BYTES + carried, std::move(reply)};
}

std::vector<uint8_t> Session::stlink_command(std::span<const uint8_t> command, uint8_t direction, uint32_t size,
                                             std::span<const uint8_t> data, uint32_t& status)
{
    (void)direction;
    (void)size;
    switch (command[0]) {
    case GET_VERSION: {
        // The version goes high byte first, unlike the two identifiers after it: 2, 40 and 27 pack
        // to 0x2A1B, sent as 2A 1B.
        std::vector<uint8_t> out{static_cast<uint8_t>(VERSION_WORD >> 8U), static_cast<uint8_t>(VERSION_WORD)};
        put_u16(out, ST_VID);
        put_u16(out, STLINK_V2_1_PID);
        return out;
    }
    case GET_CURRENT_MODE:
        return {debug_mode_ ? MODE_DEBUG : MODE_MASS_STORAGE, 0};
    case GET_TARGET_VOLTAGE: {
        std::vector<uint8_t> out;
        put_u32(out, VOLTAGE_A);
        put_u32(out, VOLTAGE_B);
        return out;
    }
    case DFU_COMMAND:
        // Accepted without effect; a client that reads an answer gets zeros from the padding in
        // usb_command().
        return {};
    case DEBUG_COMMAND:
        return debug_command(command, data, status);
    default:
        tell_once("command", "unknown ST-LINK command " + vboard::hex_bytes(command.first(2)) + ": refused");
        status = STATUS_NOT_AVAILABLE;
        return {};
    }
}

std::vector<uint8_t> Session::debug_command(std::span<const uint8_t> command, std::span<const uint8_t> data,
                                            uint32_t& status)
{
    const uint8_t sub = command[1];
    // Memory commands are taken out before the switch because their answers carry no debug status:
    // a read returns bare data, a write nothing. A failed access is kept in last_rw_status_ for
    // LAST_RW_STATUS to report.
    if (is_memory_read(sub)) {
        return read_memory(command);
    }
    if (is_memory_write(sub)) {
        write_memory(command, data, status);
        return {};
    }
    switch (sub) {
    case ENTER_DEBUG:
        // The mode only changes what GET_CURRENT_MODE answers. Halting and releasing the core go
        // through DHCSR, so leaving debug mode does not by itself let a halted core run.
        debug_mode_ = true;
        return debug_status(DEBUG_OK);
    case EXIT_DEBUG:
        debug_mode_ = false;
        return {};
    case READ_IDCODES: {
        // Status word, identification code and a zero second code make the 12 bytes of this
        // answer.
        std::vector<uint8_t> out = status_and_value(DEBUG_OK, DPIDR_SW_DP_V2);
        put_u32(out, 0);
        return out;
    }
    // These have nothing to set up here, but the client needs a good status to carry on.
    case SWD_SPEED:
    case JTAG_SPEED:
    case OPEN_AP:
    case CLOSE_AP:
    case STOP_TRACE:
        return debug_status(DEBUG_OK);
    case READ_DEBUG_REGISTER:
        return debug_register_read(u32(command, ARG));
    case WRITE_DEBUG_REGISTER:
        debug_register_write(u32(command, ARG), u32(command, ARG_VALUE));
        // The write has just set last_rw_status_, so this is its own result. It is not cleared
        // here, and a later LAST_RW_STATUS reports it too.
        return debug_status(last_rw_status_);
    case FORCE_DEBUG:
        // DHCSR ignores a write without the key in its upper half. The three commands differ only
        // in the control bits: C_HALT stops the core, leaving it out releases the core, and C_STEP
        // without C_HALT releases it for one instruction. They answer DEBUG_OK in any case; the
        // outcome of the write stays in last_rw_status_.
        debug_register_write(DHCSR, DHCSR_KEY | C_HALT | C_DEBUGEN);
        return debug_status(DEBUG_OK);
    case RUN_CORE:
        debug_register_write(DHCSR, DHCSR_KEY | C_DEBUGEN);
        return debug_status(DEBUG_OK);
    case STEP_CORE:
        debug_register_write(DHCSR, DHCSR_KEY | C_STEP | C_DEBUGEN);
        return debug_status(DEBUG_OK);
    case RESET_SYSTEM:
        // Held in reset by NRST, the board is already at its reset state.
        if (!nrst_low_) {
            block_.reset();
        }
        return debug_status(DEBUG_OK);
    case DRIVE_NRST:
        drive_nrst(command[ARG], status);
        return debug_status(DEBUG_OK);
    case READ_ALL_REGISTERS:
        return all_registers();
    case READ_REGISTER: {
        const auto value = block_.read_core_register(command[ARG]);
        // The block gives no value for a selector it does not take, and the refusal goes into the
        // server status instead of a debug status.
        if (!value) {
            tell_once("register", "a read of core register selector " + std::to_string(command[ARG]) + ": refused");
            status = STATUS_BAD_PARAMETER;
            return {};
        }
        return status_and_value(DEBUG_OK, *value);
    }
    case WRITE_REGISTER:
        if (!block_.write_core_register(command[ARG], u32(command, REGISTER_VALUE))) {
            tell_once("register", "a write of core register selector " + std::to_string(command[ARG]) + ": refused");
            status = STATUS_BAD_PARAMETER;
        }
        return debug_status(DEBUG_OK);
    case LAST_RW_STATUS: {
        std::vector<uint8_t> out(RW_STATUS_REPLY, 0);
        // Reading the status also clears it. If the second of three block reads fails, the third
        // leaves the fault standing, the next LAST_RW_STATUS reports it, and the one after that
        // reports DEBUG_OK.
        out[0] = std::exchange(last_rw_status_, DEBUG_OK);
        return out;
    }
    case READ_DAP_REGISTER: {
        // The port is the halfword at offset 2 and the register the one at offset 4; for a write,
        // the value follows at offset 6.
        const auto value = ports_.read_dap_register(u16(command, ARG), u16(command, ARG + HALFWORD));
        return status_and_value(value ? DEBUG_OK : SWD_AP_FAULT, value.value_or(0));
    }
    case WRITE_DAP_REGISTER: {
        const bool done =
            ports_.write_dap_register(u16(command, ARG), u16(command, ARG + HALFWORD), u32(command, ARG_VALUE));
        // A write through an access port can reach target memory, and so can ask for a reset just
        // as a memory write can.
        reset_if_requested();
        return debug_status(done ? DEBUG_OK : SWD_AP_FAULT);
    }
    default:
        tell_once("command", "unknown ST-LINK command " + vboard::hex_bytes(command.first(2)) + ": refused");
        status = STATUS_NOT_AVAILABLE;
        return {};
    }
}

std::vector<uint8_t> Session::read_memory(std::span<const uint8_t> command)
{
    const uint32_t address = u32(command, ARG);
    // The length has 16 bits, so one read returns at most 65535 bytes. The 8, 16 and 32-bit
    // commands all come through here and differ in nothing that this code looks at.
    const uint16_t length = u16(command, ARG_VALUE);
    std::vector<uint8_t> bytes(length, 0);
    if (!ports_.read_memory(command[MEMORY_AP], address, bytes)) {
        // A read may fail after filling part of the buffer; clearing it all keeps partial data
        // from passing for a good answer. The client still gets the full length, and learns of the
        // fault from the last status.
        std::fill(bytes.begin(), bytes.end(), 0);
        last_rw_status_ = SWD_AP_FAULT;
    }
    return bytes;
}

void Session::write_memory(std::span<const uint8_t> command, std::span<const uint8_t> data, uint32_t& status)
{
    const uint32_t address = u32(command, ARG);
    const uint16_t length = u16(command, ARG_VALUE);
    // The length in the command and the data carried must agree before anything is written. A
    // write command sent with a read direction carries no data, so it too is refused here unless
    // its length is 0.
    if (length != data.size()) {
        tell_once("length", "a memory write of " + std::to_string(length) + " bytes that carries " +
                                std::to_string(data.size()) + ": refused");
        status = STATUS_TRUNCATED;
        return;
    }
    if (!ports_.write_memory(command[MEMORY_AP], address, data)) {
        // Success does not touch the status, so that an earlier fault in a series of blocks is not
        // lost.
        last_rw_status_ = SWD_AP_FAULT;
    }
    reset_if_requested();
}

std::vector<uint8_t> Session::debug_register_read(uint32_t address)
{
    std::array<uint8_t, WORD> bytes{};
    // A failed read is reported in its own answer and leaves last_rw_status_ as it was, unlike a
    // debug register write.
    if (!ports_.read_memory(AP_CORE_BUS, address, bytes)) {
        return status_and_value(SWD_AP_FAULT, 0);
    }
    return status_and_value(DEBUG_OK, u32(bytes, 0));
}

void Session::debug_register_write(uint32_t address, uint32_t value)
{
    std::array<uint8_t, WORD> bytes{};
    std::memcpy(bytes.data(), &value, WORD);
    // Both outcomes are stored, so a good register write also wipes out a fault left by an earlier
    // memory access.
    last_rw_status_ = ports_.write_memory(AP_CORE_BUS, address, bytes) ? DEBUG_OK : SWD_AP_FAULT;
    reset_if_requested();
}

std::vector<uint8_t> Session::all_registers()
{
    std::vector<uint8_t> out{DEBUG_OK, 0, 0, 0};
    // The loop relies on the selectors up to REGSEL_PSP being consecutive. A register that cannot
    // be read is sent as 0, which keeps those after it in place.
    for (unsigned regsel = 0; regsel <= REGSEL_PSP; ++regsel) {
        put_u32(out, block_.read_core_register(regsel).value_or(0));
    }
    put_u32(out, block_.read_core_register(REGSEL_SPECIAL).value_or(0));
    // PSP is selector 18, so the loop gives 19 words and the special registers a twentieth. The
    // resize adds the last as zero, for 4 + 21 * 4 = 88 bytes.
    out.resize(WORD + ALL_REGISTERS * WORD, 0);
    return out;
}

void Session::drive_nrst(uint8_t level, uint32_t& status)
{
    switch (level) {
    case NRST_LOW:
        // Only the level is noted; the reset itself is done on release. Until then the server
        // counts the core as held and runs no slice.
        nrst_low_ = true;
        break;
    // A release without a low level before it resets nothing, so a client may drive the line high
    // at any time.
    case NRST_HIGH:
        // The board leaves reset as it does at power-on: the reset vector catch applies now.
        if (std::exchange(nrst_low_, false)) {
            block_.reset();
        }
        break;
    case NRST_PULSE:
        block_.reset();
        // A pulse ends with the line high, so it also releases a line that was being held low.
        nrst_low_ = false;
        break;
    default:
        tell_once("nrst", "NRST driven to level " + std::to_string(level) + ": refused");
        status = STATUS_BAD_PARAMETER;
        break;
    }
}

// Called after register and memory writes, since any of them may have hit AIRCR. While the core is
// halted no slice runs, so the request is acted on here and not left to the running core.
void Session::reset_if_requested()
{
    // AIRCR.SYSRESETREQ written by the debugger: the reset happens before its next request.
    if (board_.reset_requested()) {
        block_.reset();
    }
}

}  // namespace emu::stlink
