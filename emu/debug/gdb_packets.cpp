/*
 * Reads and writes the packet framing of the GDB remote protocol and converts the hex forms its
 * payloads use. PacketReader runs a state machine over the incoming bytes: feed passes them to
 * take one by one, finish checks a completed packet, and keep queues the result until next hands
 * it out. The state lives in the reader, so a packet may arrive split over several feed calls.
 * Payloads are queued still escaped; unescape is a separate step for binary data.
 */
#include "emu/debug/gdb_packets.hpp"

namespace emu::gdb {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr unsigned NIBBLE = 4;
constexpr unsigned BYTE_BITS = 8;
constexpr uint8_t LOW_NIBBLE = 0x0F;
constexpr std::size_t MAX_NUMBER_DIGITS = 16;

std::optional<uint8_t> nibble(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// GDB would take the first two for framing, and the run-length mark for a repeat of the character
// before it.
bool needs_escape(char c) { return c == PACKET_START || c == CHECKSUM_START || c == ESCAPE || c == RUN_LENGTH; }

}  // namespace

void PacketReader::feed(std::string_view bytes)
{
    bytes_taken_ += bytes.size();
    for (const char c : bytes) {
        take(c);
    }
}

std::optional<Input> PacketReader::next()
{
    if (ready_.empty()) {
        return std::nullopt;
    }
    Input input = std::move(ready_.front());
    ready_.pop_front();
    return input;
}

void PacketReader::keep(Input input)
{
    using Kind = Input::Kind;
    // An acknowledgement after another says nothing more: a run of them is one.
    const bool acknowledgement = input.kind == Kind::ack || input.kind == Kind::nack;
    if (acknowledgement && !ready_.empty() && ready_.back().kind == input.kind) {
        return;
    }
    // A full queue drops new inputs, but an interrupt still gets in, so a flood of packets cannot
    // keep the debugger from stopping the core.
    if (ready_.size() >= MOST_WAITING_INPUTS && input.kind != Kind::interrupt) {
        return;
    }
    ready_.push_back(std::move(input));
}

bool PacketReader::take_interrupt()
{
    const auto before = ready_.size();
    // Interrupts are taken from anywhere in the queue, ahead of packets still waiting; several
    // count as one, and the other inputs keep their order.
    std::erase_if(ready_, [](const Input& input) { return input.kind == Input::Kind::interrupt; });
    return ready_.size() != before;
}

void PacketReader::take(char c)
{
    switch (state_) {
    case State::between:
        if (c == PACKET_START) {
            state_ = State::payload;
            payload_.clear();
            too_long_ = false;
            sum_ = 0;
        } else if (c == ACK) {
            keep({Input::Kind::ack, {}});
        } else if (c == NACK) {
            keep({Input::Kind::nack, {}});
        } else if (c == INTERRUPT) {
            keep({Input::Kind::interrupt, {}});
        }
        return;
    case State::payload:
        if (c == CHECKSUM_START) {
            state_ = State::checksum_high;
            return;
        }
        if (c == PACKET_START) {  // a new start: the sender gave up on the packet before it
            payload_.clear();
            too_long_ = false;
            sum_ = 0;
            return;
        }
        // The sum covers the bytes as sent, escapes included, modulo 256. Bytes past MAX_PACKET
        // are still added, so an overlong packet with a good checksum is reported as too long and
        // not as corrupt.
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
        if (payload_.size() < MAX_PACKET) {
            payload_.push_back(c);
        } else {
            too_long_ = true;
        }
        return;
    case State::checksum_high:
    case State::checksum_low: {
        const std::optional<uint8_t> digit = nibble(c);
        if (!digit) {  // not a checksum: the packet is damaged
            state_ = State::between;
            keep({Input::Kind::corrupt, {}});
            // The character may itself begin the next packet, so it is read again. The state is
            // already back to between, which never calls take, so this goes one level deep.
            take(c);
            return;
        }
        if (state_ == State::checksum_high) {
            // For the digits 3 and f this stores 0x30, and the low digit then makes it 0x3f.
            received_sum_ = static_cast<uint8_t>(*digit << NIBBLE);
            state_ = State::checksum_low;
            return;
        }
        received_sum_ = static_cast<uint8_t>(received_sum_ | *digit);
        finish();
        return;
    }
    }
}

void PacketReader::finish()
{
    state_ = State::between;
    if (received_sum_ != sum_) {
        keep({Input::Kind::corrupt, {}});
    } else if (too_long_) {
        keep({Input::Kind::too_long, {}});
    } else {
        keep({Input::Kind::packet, std::move(payload_)});
    }
    // A moved-from string has unspecified contents, and the other two branches leave the payload
    // where it was.
    payload_.clear();
}

// The checksum is taken over the escaped form, as the receiver sums it: "OK" is 0x4f + 0x4b = 0x9a
// and goes out as $OK#9a.
std::string frame(std::string_view payload)
{
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back(PACKET_START);
    uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (const char c : payload) {
        if (needs_escape(c)) {
            put(ESCAPE);
            put(static_cast<char>(static_cast<uint8_t>(c) ^ ESCAPE_XOR));
        } else {
            put(c);
        }
    }
    out.push_back(CHECKSUM_START);
    out.push_back(HEX_DIGITS[sum >> NIBBLE]);
    out.push_back(HEX_DIGITS[sum & LOW_NIBBLE]);
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out.push_back(HEX_DIGITS[b >> NIBBLE]);
        out.push_back(HEX_DIGITS[b & LOW_NIBBLE]);
    }
    return out;
}

std::string text_to_hex(std::string_view text)
{
    return to_hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex)
{
    // Half a byte is refused, while empty input gives an empty vector, which is not a failure.
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = nibble(hex[i]);
        const auto low = nibble(hex[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*high << NIBBLE | *low));
    }
    return bytes;
}

std::optional<std::string> hex_to_text(std::string_view hex)
{
    const auto bytes = from_hex(hex);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::optional<uint64_t> parse_number(std::string_view hex)
{
    // Sixteen digits fill 64 bits, so no digit is ever shifted out. Leading zeros count towards
    // the limit.
    if (hex.empty() || hex.size() > MAX_NUMBER_DIGITS) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : hex) {
        const auto digit = nibble(c);
        if (!digit) {
            return std::nullopt;
        }
        // The most significant digit comes first, unlike in hex_to_value: "1f0" goes through 0x1
        // and 0x1f to 0x1f0.
        value = value << NIBBLE | *digit;
    }
    return value;
}

std::optional<std::vector<uint8_t>> unescape(std::string_view data)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != ESCAPE) {
            bytes.push_back(static_cast<uint8_t>(data[i]));
            continue;
        }
        // An escape as the last character has nothing to apply to, so the whole input is refused.
        if (++i == data.size()) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(static_cast<uint8_t>(data[i]) ^ ESCAPE_XOR));
    }
    return bytes;
}

std::string value_to_hex(uint64_t value, unsigned bytes)
{
    std::vector<uint8_t> le(bytes);
    for (unsigned i = 0; i < bytes; ++i) {
        // The lowest byte goes first: 0x08000100 in four bytes becomes "00010008". `bytes` must
        // not exceed 8, or the shift reaches the width of the value.
        le[i] = static_cast<uint8_t>(value >> (BYTE_BITS * i));
    }
    return to_hex(le);
}

std::optional<uint64_t> hex_to_value(std::string_view hex, unsigned bytes)
{
    // The length must match exactly: four bytes need eight digits, and a shorter number is not
    // padded.
    if (hex.size() != 2U * bytes) {
        return std::nullopt;
    }
    const auto le = from_hex(hex);
    if (!le) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Widening comes before the shift, since a uint8_t would be promoted only to int and lose
        // the upper bytes.
        value |= static_cast<uint64_t>((*le)[i]) << (BYTE_BITS * i);
    }
    return value;
}

}  // namespace emu::gdb
