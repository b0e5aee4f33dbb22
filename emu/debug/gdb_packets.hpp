// The framing of GDB's remote serial protocol: "$payload#cc" packets with a modulo-256 checksum,
// the '+' and '-' acknowledgements, the interrupt byte, and the hex and binary encodings used
// inside packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu::gdb {

constexpr char PACKET_START = '$';
constexpr char CHECKSUM_START = '#';
constexpr char ESCAPE = '}';
constexpr char RUN_LENGTH = '*';
constexpr uint8_t ESCAPE_XOR = 0x20;
constexpr char ACK = '+';
constexpr char NACK = '-';
constexpr char INTERRUPT = '\x03';
// The longest packet we accept, and announce as PacketSize; longer input is refused.
constexpr std::size_t MAX_PACKET = 0x4000;

struct Input {
    enum class Kind : uint8_t {
        packet,     // a well-formed packet: `payload` holds it, escapes still in place
        corrupt,    // the checksum did not match: the sender should send it again
        too_long,   // longer than MAX_PACKET: dropped
        interrupt,  // Ctrl-C
        ack,
        nack,
    };
    Kind kind = Kind::packet;
    std::string payload;
};

// Turns the bytes from the debugger, as they arrive in any pieces, into inputs. Bytes outside a
// packet other than the acknowledgements and the interrupt are line noise and skipped.
class PacketReader {
public:
    void feed(std::string_view bytes);
    [[nodiscard]] std::optional<Input> next();
    // Whether an interrupt has arrived; it is taken out, everything else stays in order.
    bool take_interrupt();
    // Every byte fed so far.
    [[nodiscard]] uint64_t bytes_taken() const { return bytes_taken_; }

private:
    enum class State : uint8_t { between, payload, checksum_high, checksum_low };
    void take(char c);
    void finish();

    State state_ = State::between;
    std::string payload_;
    bool too_long_ = false;
    uint8_t sum_ = 0;
    uint8_t received_sum_ = 0;
    void keep(Input input);

    std::deque<Input> ready_;
    uint64_t bytes_taken_ = 0;
};

// The most inputs kept unanswered: beyond it only interrupts are kept, so that a debugger that
// floods acknowledgements or noise while the core runs cannot grow the server without bound.
constexpr std::size_t MOST_WAITING_INPUTS = 64;

// "$payload#cc", with '$', '#', '}' and '*' in the payload escaped.
[[nodiscard]] std::string frame(std::string_view payload);

[[nodiscard]] std::string to_hex(std::span<const uint8_t> bytes);
[[nodiscard]] std::string text_to_hex(std::string_view text);
// Strict: an even number of hex digits and nothing else.
[[nodiscard]] std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);
[[nodiscard]] std::optional<std::string> hex_to_text(std::string_view hex);
// A number in hex, 1 to 16 digits and nothing else.
[[nodiscard]] std::optional<uint64_t> parse_number(std::string_view hex);
// The binary data of an X packet: "}x" stands for x ^ 0x20. Nullopt for a dangling escape.
[[nodiscard]] std::optional<std::vector<uint8_t>> unescape(std::string_view data);
// Little-endian bytes of a register value as hex, and back.
[[nodiscard]] std::string value_to_hex(uint64_t value, unsigned bytes);
[[nodiscard]] std::optional<uint64_t> hex_to_value(std::string_view hex, unsigned bytes);

}  // namespace emu::gdb
