// The framing of the remote protocol: packets in any pieces, checksums, escapes, line noise.
#include <gtest/gtest.h>

#include "emu/debug/gdb_packets.hpp"

namespace {

using emu::gdb::Input;
using Kind = emu::gdb::Input::Kind;

// Feeds every piece before asking for the first input, so what it returns depends on the bytes and
// their order, not on where they were cut. The loop ends when next() has nothing complete left to
// give.
std::vector<Input> read_all(const std::vector<std::string_view>& pieces)
{
    emu::gdb::PacketReader reader;
    for (const auto piece : pieces) {
        reader.feed(piece);
    }
    std::vector<Input> inputs;
    while (auto input = reader.next()) {
        inputs.push_back(*input);
    }
    return inputs;
}

TEST(GdbPackets, FramesEscapeTheProtocolsOwnCharactersAndEndInTheirChecksum)
{
    // The checksum is the sum of the payload bytes modulo 256 in two hex digits: 0x4f + 0x4b =
    // 0x9a. It covers the bytes as sent, so the c3 below counts each '}' and the changed character
    // after it.
    EXPECT_EQ(emu::gdb::frame("OK"), "$OK#9a");
    EXPECT_EQ(emu::gdb::frame(""), "$#00");
    // '$' '#' '}' '*' go as '}' and the character XOR 0x20.
    EXPECT_EQ(emu::gdb::frame("a$#}*"), "$a}\x04}\x03}]}\x0a#c3");
}

TEST(GdbPackets, AFramedPayloadReadsBackWhateverItHolds)
{
    // The 0x03 at the end is an interrupt when it stands between packets; inside a frame it has to
    // come back as data, hence the single input expected.
    const std::string payload = "X24000000,5:$#}*\x03";
    const auto inputs = read_all({emu::gdb::frame(payload)});
    ASSERT_EQ(inputs.size(), 1U);
    ASSERT_EQ(inputs[0].kind, Kind::packet);
    // The reader hands over the payload still escaped; turning it back into bytes is a separate
    // step.
    const auto data = emu::gdb::unescape(inputs[0].payload);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), payload);
}

TEST(GdbPackets, TheReaderSortsWhatArrivesInAnyPieces)
{
    struct Case {
        const char* what;
        // These are views, so the text behind them must outlive the cases; long_packet is a named
        // string for that reason.
        std::vector<std::string_view> pieces;
        std::vector<Kind> kinds;
        std::vector<std::string> payloads;  // of the packets, in order
    };
    // 'a' needs no escape, so the payload is exactly one byte over the limit.
    const std::string long_packet = emu::gdb::frame(std::string(emu::gdb::MAX_PACKET + 1, 'a'));
    // A bad checksum is reported as corrupt, but a packet cut off by a new '$' and noise between
    // packets leave no input at all. After each of these the next good packet must still be read.
    const std::vector<Case> cases{
        {"one packet", {"$g#67"}, {Kind::packet}, {"g"}},
        {"split anywhere", {"$", "m0,4", "#f", "d"}, {Kind::packet}, {"m0,4"}},
        {"acks and an interrupt", {"+-\x03"}, {Kind::ack, Kind::nack, Kind::interrupt}, {}},
        {"a wrong checksum", {"$g#00"}, {Kind::corrupt}, {}},
        {"a checksum that is not hex", {"$g#zz$g#67"}, {Kind::corrupt, Kind::packet}, {"g"}},
        {"noise between packets", {"garbage\n$?#3f"}, {Kind::packet}, {"?"}},
        {"a restart inside a packet", {"$m0,$?#3f"}, {Kind::packet}, {"?"}},
        {"longer than allowed", {long_packet, "$?#3f"}, {Kind::too_long, Kind::packet}, {"?"}},
    };
    for (const Case& c : cases) {
        std::vector<Kind> kinds;
        std::vector<std::string> payloads;
        for (const Input& input : read_all(c.pieces)) {
            kinds.push_back(input.kind);
            if (input.kind == Kind::packet) {
                payloads.push_back(input.payload);
            }
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
        EXPECT_EQ(payloads, c.payloads) << c.what;
    }
}

TEST(GdbPackets, AnInterruptIsTakenOutOfWhatWaitsAndTheRestKeepsItsOrder)
{
    emu::gdb::PacketReader reader;
    reader.feed("$?#3f\x03+$g#67");
    // Asked before any next(), so the interrupt is found behind a packet nobody has read yet. The
    // second call shows that one byte counts once.
    EXPECT_TRUE(reader.take_interrupt());
    EXPECT_FALSE(reader.take_interrupt());
    std::vector<Kind> kinds;
    while (auto input = reader.next()) {
        kinds.push_back(input->kind);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::packet, Kind::ack, Kind::packet}));
}

TEST(GdbPackets, HexAndNumbersAreStrict)
{
    EXPECT_EQ(emu::gdb::parse_number("2400055c"), 0x2400055cU);
    EXPECT_EQ(emu::gdb::parse_number("FFFFFFFFFFFFFFFF"), UINT64_MAX);
    // No sign, prefix or trailing character is accepted, and the run of ones needs more than the
    // 64 bits that sixteen F's just fill.
    for (const char* bad : {"", "12g", "-1", "0x10", "11111111111111111"}) {
        EXPECT_FALSE(emu::gdb::parse_number(bad)) << bad;
    }
    EXPECT_EQ(emu::gdb::from_hex("00ff7A"), (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_FALSE(emu::gdb::from_hex("abc"));
    EXPECT_FALSE(emu::gdb::from_hex("zz"));
    EXPECT_FALSE(emu::gdb::unescape("ab}"));  // an escape with nothing to escape
    // Values travel in the target's little-endian byte order: 0x24000598 in 4 bytes is 98 05 00
    // 24. On the way back the digits must fill the width exactly, so three bytes for a width of 4
    // are refused.
    EXPECT_EQ(emu::gdb::value_to_hex(0x24000598, 4), "98050024");
    EXPECT_EQ(emu::gdb::hex_to_value("98050024", 4), 0x24000598U);
    EXPECT_FALSE(emu::gdb::hex_to_value("980500", 4));
    EXPECT_EQ(emu::gdb::text_to_hex("reset"), "7265736574");
}

// A debugger that floods acknowledgements or noise while the core runs: what is kept stays
// bounded, and an interrupt behind it all is still found.
TEST(GdbPackets, AFloodKeepsLittleAndAnInterruptBehindItIsFound)
{
    constexpr std::size_t FLOOD = 1U << 20U;
    // 'x' is 0x78, so "$x#00" is a corrupt packet each time.
    for (const std::string unit : {"+", "+-", "$x#00", "-"}) {
        emu::gdb::PacketReader reader;
        std::string flood;
        // Whole units are appended, so the flood may end a few bytes over FLOOD but never in the
        // middle of a unit.
        while (flood.size() < FLOOD) {
            flood += unit;
        }
        reader.feed(flood);
        reader.feed("\x03");
        // A second flood after the interrupt: it must survive what is dropped on either side of
        // it.
        reader.feed(flood);
        EXPECT_TRUE(reader.take_interrupt()) << unit;
        std::size_t kept = 0;
        while (reader.next()) {
            ++kept;
        }
        EXPECT_LE(kept, emu::gdb::MOST_WAITING_INPUTS) << unit;
    }
}

}  // namespace
