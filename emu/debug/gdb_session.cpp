/*
 * Turns the payload of one packet into an Answer: the texts to send back and how the core should
 * be resumed, if at all. handle() chooses first by the leading letter and then by the packet's
 * name, and its helpers parse the arguments before they touch the core through target_. The
 * session never sends or resumes anything itself; that is left to the caller. Between packets it
 * remembers the last stop reply for '?', whether packets are acknowledged, and which breakpoint
 * notes the debugger understands, which stopped() relies on when it words a stop.
 */
#include "emu/debug/gdb_session.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "emu/debug/gdb_packets.hpp"
#include "emu/debug/target_description.hpp"
#include "vboard/bus/stop_run.hpp"

namespace emu::gdb {

namespace {

const std::string OK = "OK";
const std::string UNSUPPORTED;  // the empty reply: "I do not know this packet"
const std::string MALFORMED = "E01";
const std::string REFUSED = "E02";  // well formed, but the target cannot do it
const std::string TARGET_XML = "target.xml";
const std::string FEATURES_READ = "qXfer:features:read:";
constexpr unsigned SIGNAL_TRAP = 5;
constexpr unsigned SIGNAL_INT = 2;
constexpr uint32_t ADDRESS_LIMIT = 0xFFFFFFFF;

// Lower-case hex without prefix or padding, so 0x4000 gives "4000". The largest value takes 16
// digits and fits the buffer.
std::string hex_number(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string signal_reply(unsigned signal)
{
    char text[8];
    std::snprintf(text, sizeof text, "T%02x", signal);
    return text;
}

// substr() cuts the length to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "A,B" as two hex numbers.
std::optional<std::pair<uint64_t, uint64_t>> number_pair(std::string_view text)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    // "20000000,10" gives 0x20000000 and 16, as both halves are hex. An empty half fails because
    // parse_number() wants at least one digit.
    const auto a = parse_number(text.substr(0, comma));
    const auto b = parse_number(text.substr(comma + 1));
    if (!a || !b) {
        return std::nullopt;
    }
    return std::pair{*a, *b};
}

// An address and length that stay inside the 32-bit space and what one packet can carry.
bool fits(uint64_t address, uint64_t length)
{
    // The sum may reach one past the last address: 0xFFFFFFF0 with length 0x10 fits, with 0x11 it
    // does not. Both numbers are bounded before they are added, so the 64-bit sum cannot wrap.
    return address <= ADDRESS_LIMIT && length <= MAX_PACKET && address + length <= uint64_t{ADDRESS_LIMIT} + 1;
}

// "ADDR,LEN:DATA" split into the range and the data; false when malformed.
struct WriteRequest {
    uint32_t address = 0;
    uint32_t length = 0;
    // A view into the packet, valid only as long as the packet's text is.
    std::string_view data;
};
bool write_request(std::string_view args, WriteRequest& request)
{
    // The first colon is the separator, since binary data after it may contain more of them.
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto range = number_pair(args.substr(0, colon));
    if (!range || !fits(range->first, range->second)) {
        return false;
    }
    request.address = static_cast<uint32_t>(range->first);
    request.length = static_cast<uint32_t>(range->second);
    request.data = args.substr(colon + 1);
    return true;
}

std::optional<PointKind> point_kind(char type)
{
    switch (type) {
    case '0':
        return PointKind::software_break;
    case '1':
        return PointKind::hardware_break;
    case '2':
        return PointKind::write_watch;
    case '3':
        return PointKind::read_watch;
    case '4':
        return PointKind::access_watch;
    default:
        return std::nullopt;
    }
}

// The names GDB expects in a stop reply. Write watchpoints take the default, and stopped() calls
// this for watchpoints alone.
const char* watch_word(PointKind kind)
{
    switch (kind) {
    case PointKind::read_watch:
        return "rwatch";
    case PointKind::access_watch:
        return "awatch";
    default:
        return "watch";
    }
}

constexpr const char* MONITOR_HELP =
    "monitor commands:\n"
    "  reset  system reset: the board's blocks to their reset state, the core at the vector table\n"
    "         (also \"reset halt\"; the core always waits there)\n"
    "  halt   nothing to do: the core is halted whenever a command can be given\n"
    "  time   the board's virtual time\n";

}  // namespace

// Words a stop as a T packet and keeps it, so that a later '?' gets the same text. A write watch
// hit at 0x20000010 becomes "T05watch:20000010;".
std::string Session::stopped(const StopReason& stop)
{
    std::string reply;
    switch (stop.why) {
    case StopReason::Why::halted:
        reply = signal_reply(SIGNAL_TRAP);
        break;
    case StopReason::Why::interrupted:
        reply = signal_reply(SIGNAL_INT);
        break;
    case StopReason::Why::breakpoint:
        reply = signal_reply(SIGNAL_TRAP);
        // The note is added only if the debugger announced that it understands it; otherwise the
        // plain T05 has to do.
        if (stop.kind == PointKind::software_break && swbreak_) {
            reply += "swbreak:;";
        } else if (stop.kind == PointKind::hardware_break && hwbreak_) {
            reply += "hwbreak:;";
        }
        break;
    case StopReason::Why::watchpoint:
        reply = signal_reply(SIGNAL_TRAP) + watch_word(stop.kind) + ":" + hex_number(stop.address) + ";";
        break;
    }
    last_stop_ = reply;
    return reply;
}

Answer Session::handle(std::string_view packet)
{
    if (packet.empty()) {
        return {{MALFORMED}};
    }
    // Taking the first letter off is possible only because the empty packet was answered above.
    const std::string_view args = packet.substr(1);
    switch (packet.front()) {
    case '?':
        return {{last_stop_}};
    case 'g':
        return {{args.empty() ? all_registers() : MALFORMED}};
    case 'G':
        return {{write_all_registers(args)}};
    case 'p':
        return {{one_register(args)}};
    case 'P':
        return {{write_one_register(args)}};
    case 'm':
        return {{read_memory(args)}};
    case 'M':
        return {{write_memory(args, from_hex)}};
    case 'X':
        return {{write_memory(args, unescape)}};
    case 'Z':
        return {{point(args, true)}};
    case 'z':
        return {{point(args, false)}};
    case 'c':
        return resume(args, Resume::go);
    case 's':
        return resume(args, Resume::step);
    case 'C':
    case 'S': {
        // The signal to deliver means nothing to a bare core; an address may follow it.
        const auto semicolon = args.find(';');
        // "C05;8000100" continues from 0x8000100, while "C05" alone leaves empty arguments and
        // continues from the current PC.
        return resume(semicolon == std::string_view::npos ? std::string_view{} : args.substr(semicolon + 1),
                      packet.front() == 'C' ? Resume::go : Resume::step);
    }
    case 'H':
        return {{OK}};  // one thread: every selection is that thread
    case 'T':
        return {{OK}};
    case 'k':
        // A 'k' gets no reply in the protocol, unlike vKill below, which is answered with OK
        // before the run ends.
        return {{}, Resume::kill};
    case 'D':
        return {{OK}, Resume::detach};
    default:
        break;
    }
    if (starts_with(packet, "qSupported")) {
        return {{supported(packet)}};
    }
    if (packet == "QStartNoAckMode") {
        // Takes effect from the next packet on, provided the caller has acknowledged this one
        // before calling handle().
        acknowledging_ = false;
        return {{OK}};
    }
    if (starts_with(packet, FEATURES_READ)) {
        return {{features_read(packet.substr(FEATURES_READ.size()))}};
    }
    if (starts_with(packet, "qRcmd,")) {
        return monitor(packet.substr(std::string_view("qRcmd,").size()));
    }
    if (packet == "vCont?") {
        return {{"vCont;c;C;s;S"}};
    }
    if (starts_with(packet, "vCont;")) {
        return resume_actions(packet.substr(std::string_view("vCont;").size()));
    }
    if (starts_with(packet, "vKill")) {
        return {{OK}, Resume::kill};
    }
    if (packet == "qAttached") {
        return {{"1"}};  // the run exists without the debugger: detaching lets it go on
    }
    if (packet == "qC") {
        return {{"QC1"}};
    }
    if (packet == "qfThreadInfo") {
        return {{"m1"}};
    }
    if (packet == "qsThreadInfo") {
        return {{"l"}};
    }
    if (starts_with(packet, "qSymbol")) {
        return {{OK}};
    }
    return {{UNSUPPORTED}};
}

std::string Session::supported(std::string_view features)
{
    // Both flags are set afresh by each qSupported, so a feature missing from the list, or sent
    // with '-', counts as not understood.
    swbreak_ = features.find("swbreak+") != std::string_view::npos;
    hwbreak_ = features.find("hwbreak+") != std::string_view::npos;
    // The size is in hex, as the protocol wants it: "PacketSize=4000".
    return "PacketSize=" + hex_number(MAX_PACKET) +
           ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
}

std::string Session::features_read(std::string_view request)
{
    // "target.xml:OFFSET,LENGTH"
    const auto colon = request.find(':');
    if (colon == std::string_view::npos) {
        return MALFORMED;
    }
    if (request.substr(0, colon) != TARGET_XML) {
        return "E00";  // no such annex
    }
    const auto range = number_pair(request.substr(colon + 1));
    if (!range) {
        return MALFORMED;
    }
    const std::string& xml = target_xml();
    // Reading at or past the end is not an error but the empty last piece. The check also keeps
    // the subtraction and substr() below in range.
    if (range->first >= xml.size()) {
        return "l";
    }
    // The smallest of what was asked, what is left and MAX_TRANSFER. At offset 0x3c0 of a
    // 1000-byte text at most 40 bytes are left. An 'l' marks the final piece; an 'm' makes the
    // debugger ask again from a later offset.
    const std::size_t length = std::min<uint64_t>({range->second, xml.size() - range->first, MAX_TRANSFER});
    const bool last = range->first + length >= xml.size();
    return (last ? "l" : "m") + xml.substr(range->first, length);
}

// Joins the values in the order of REGISTERS with no separators. write_all_registers() cuts its
// input by the same table, so the two stay in step.
std::string Session::all_registers() const
{
    std::string hex;
    for (unsigned i = 0; i < REGISTER_COUNT; ++i) {
        hex += value_to_hex(target_.read_register(i), REGISTERS.at(i).bytes);
    }
    return hex;
}

std::string Session::write_all_registers(std::string_view hex)
{
    // Everything is decoded and the total length checked before the first write, so a malformed
    // packet leaves all registers as they were.
    std::array<uint64_t, REGISTER_COUNT> values{};
    std::size_t at = 0;
    for (unsigned i = 0; i < REGISTER_COUNT; ++i) {
        const unsigned digits = 2 * REGISTERS.at(i).bytes;
        const auto value = hex_to_value(hex.substr(at, digits), REGISTERS.at(i).bytes);
        if (!value) {
            return MALFORMED;
        }
        values.at(i) = *value;
        at += digits;
    }
    if (at != hex.size()) {
        return MALFORMED;
    }
    for (unsigned i = 0; i < REGISTER_COUNT; ++i) {
        target_.write_register(i, values.at(i));
    }
    return OK;
}

std::string Session::one_register(std::string_view args) const
{
    const auto index = parse_number(args);
    // The index is hex, so "p10" asks for register 16. It is compared as a 64-bit number before
    // the cast, which could otherwise turn a huge index into a valid one.
    if (!index || *index >= REGISTER_COUNT) {
        return MALFORMED;
    }
    const auto i = static_cast<unsigned>(*index);
    return value_to_hex(target_.read_register(i), REGISTERS.at(i).bytes);
}

std::string Session::write_one_register(std::string_view args)
{
    const auto equals = args.find('=');
    if (equals == std::string_view::npos) {
        return MALFORMED;
    }
    const auto index = parse_number(args.substr(0, equals));
    if (!index || *index >= REGISTER_COUNT) {
        return MALFORMED;
    }
    const auto i = static_cast<unsigned>(*index);
    // The table gives the width the value must have. Its bytes come in little-endian order, so a
    // 4-byte 0x08000101 arrives as "01010008".
    const auto value = hex_to_value(args.substr(equals + 1), REGISTERS.at(i).bytes);
    if (!value) {
        return MALFORMED;
    }
    target_.write_register(i, *value);
    return OK;
}

std::string Session::read_memory(std::string_view args)
{
    const auto range = number_pair(args);
    // The start must lie in the 32-bit space, or the subtraction below would wrap. From 0xFFFFFFFC
    // at most 4 bytes can be read, however many were asked for.
    if (!range || range->first > ADDRESS_LIMIT) {
        return MALFORMED;
    }
    // A reply may be shorter than asked: at most one transfer, and nothing past the 32-bit space.
    const uint64_t length =
        std::min<uint64_t>({range->second, MAX_TRANSFER, uint64_t{ADDRESS_LIMIT} + 1 - range->first});
    std::vector<uint8_t> bytes(length);
    if (!target_.read_memory(static_cast<uint32_t>(range->first), bytes)) {
        return REFUSED;
    }
    return to_hex(bytes);
}

// Serves both M and X, which differ only in the decoder. The length counts decoded bytes: for 4
// bytes M carries 8 hex digits, while X carries 4 characters plus one for each escape.
std::string Session::write_memory(std::string_view args, DataDecoder decode)
{
    WriteRequest request;
    if (!write_request(args, request)) {
        return MALFORMED;
    }
    const auto bytes = decode(request.data);
    // Without this check a length that disagrees with the data would write more or fewer bytes
    // than the debugger believes.
    if (!bytes || bytes->size() != request.length) {
        return MALFORMED;
    }
    return target_.write_memory(request.address, *bytes) ? OK : REFUSED;
}

std::string Session::point(std::string_view args, bool insert)
{
    // "TYPE,ADDR,KIND"; conditions and commands after a ';' are not offered, so not expected.
    if (args.size() < 2 || args[1] != ',') {
        return MALFORMED;
    }
    const auto kind = point_kind(args[0]);
    if (!kind) {
        // An unknown type is reported as not offered rather than malformed, so the debugger can
        // tell that this kind of point is missing here.
        return UNSUPPORTED;
    }
    const auto range = number_pair(args.substr(2));
    // The third field is used as the length, so zero is refused. "Z2,20000010,4" watches writes to
    // the 4 bytes from 0x20000010.
    if (!range || range->first > ADDRESS_LIMIT || range->second == 0 || !fits(range->first, range->second)) {
        return MALFORMED;
    }
    const auto address = static_cast<uint32_t>(range->first);
    const auto length = static_cast<uint32_t>(range->second);
    const bool done =
        insert ? target_.insert_point(*kind, address, length) : target_.remove_point(*kind, address, length);
    return done ? OK : REFUSED;
}

// Sends no reply now: the debugger gets its answer when the core next stops. An optional address
// moves the PC first, and a bad one is refused with the PC unchanged and the core still halted.
Answer Session::resume(std::string_view args, Resume how)
{
    if (!args.empty()) {
        const auto address = parse_number(args);
        if (!address || *address > ADDRESS_LIMIT) {
            return {{MALFORMED}};
        }
        target_.write_register(REG_PC, *address);
    }
    return {{}, how};
}

Answer Session::resume_actions(std::string_view actions)
{
    // One core, one thread: the first action decides ("c", "s", "C09", "s:1", ...).
    const std::string_view first = actions.substr(0, actions.find(';'));
    const std::string_view action = first.substr(0, first.find(':'));
    // A signal number must be exactly two hex digits. It is checked for form and then dropped,
    // since there is nothing to deliver it to.
    if (action == "c" || (action.size() == 3 && action[0] == 'C' && parse_number(action.substr(1)))) {
        return {{}, Resume::go};
    }
    if (action == "s" || (action.size() == 3 && action[0] == 'S' && parse_number(action.substr(1)))) {
        return {{}, Resume::step};
    }
    return {{MALFORMED}};
}

Answer Session::monitor(std::string_view hex_command)
{
    const auto command = hex_to_text(hex_command);
    if (!command) {
        return {{MALFORMED}};
    }
    std::string text;
    // "reset halt" and "halt" as OpenOCD spells them, so that one script serves both servers.
    if (*command == "reset" || *command == "reset halt") {
        target_.reset();
        // The stop remembered from before the reset no longer holds, so a '?' after it must get a
        // plain trap.
        last_stop_ = signal_reply(SIGNAL_TRAP);
        text = "reset: the core waits at the reset vector\n";
    } else if (*command == "halt") {
        text = "the core is halted\n";
    } else if (*command == "time") {
        text = "virtual time " + vboard::format_time(target_.now()) + " (" + std::to_string(target_.now()) + " ps)\n";
    } else if (command->empty() || *command == "help") {
        text = MONITOR_HELP;
    } else {
        text = "unknown monitor command '" + *command + "'\n" + MONITOR_HELP;
    }
    // Console output travels hex-encoded in 'O' packets before the final reply.
    return {{"O" + text_to_hex(text), OK}};
}

}  // namespace emu::gdb
