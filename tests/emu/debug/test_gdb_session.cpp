// The requests of the remote protocol against a small fake target: what GDB asks while the core
// is halted, and what a hostile or broken client sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "emu/debug/gdb_packets.hpp"
#include "emu/debug/gdb_session.hpp"
#include "emu/debug/target_description.hpp"

namespace {

using emu::PointKind;
using emu::gdb::Resume;

constexpr uint32_t RAM_BASE = 0x20000000;
constexpr uint32_t RAM_SIZE = 0x2000;
constexpr uint32_t DEVICE = 0x40000000;          // one word that answers; every other address faults
constexpr uint64_t NOW_PS = 12'345'678'000'000;  // 12.345678 s

// The length is not kept, so kind and address alone identify a point.
struct Point {
    PointKind kind;
    uint32_t address;
};

// Stands in for the core and its memory. Its state is public so that a test can set it up
// beforehand and look at it after a request.
class FakeTarget : public emu::DebugTarget {
public:
    // at() throws on an index past the last register, so a request whose number the session failed
    // to check would fail the test instead of reading past the array.
    [[nodiscard]] uint64_t read_register(unsigned index) const override { return registers.at(index); }
    void write_register(unsigned index, uint64_t value) override { registers.at(index) = value; }
    bool read_memory(uint32_t address, std::span<uint8_t> bytes) override
    {
        // The device answers a 4-byte read and nothing else. A session that split the word into
        // smaller reads would get a fault.
        if (address == DEVICE && bytes.size() == 4) {
            std::memcpy(bytes.data(), &device, 4);
            return true;
        }
        // The lower bound is tested first so that the subtraction cannot wrap. Four bytes at
        // 0x20001ffe give 0x1ffe + 4 = 0x2002, which is over 0x2000 and refused.
        if (address < RAM_BASE || address - RAM_BASE + bytes.size() > RAM_SIZE) {
            return false;
        }
        std::copy_n(ram.begin() + (address - RAM_BASE), bytes.size(), bytes.begin());
        return true;
    }
    bool write_memory(uint32_t address, std::span<const uint8_t> bytes) override
    {
        // The whole range is checked before the first byte is copied, so a refused write leaves
        // RAM as it was. The device word cannot be written.
        if (address < RAM_BASE || address - RAM_BASE + bytes.size() > RAM_SIZE) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), ram.begin() + (address - RAM_BASE));
        return true;
    }
    bool insert_point(PointKind kind, uint32_t address, uint32_t) override
    {
        // Only watchpoints are tied to RAM; breakpoints are taken at any address, as the tests set
        // them at 0x24000598, outside this RAM.
        if (emu::is_watch(kind) && (address < RAM_BASE || address >= RAM_BASE + RAM_SIZE)) {
            return false;
        }
        points.push_back({kind, address});
        return true;
    }
    bool remove_point(PointKind kind, uint32_t address, uint32_t) override
    {
        // Erases every point that matches and tells from the change in size whether there was one.
        // Removing a point that was never set returns false.
        const auto before = points.size();
        std::erase_if(points, [&](const Point& p) { return p.kind == kind && p.address == address; });
        return points.size() != before;
    }
    void reset() override { ++resets; }
    [[nodiscard]] vboard::Picoseconds now() const override { return NOW_PS; }

    std::array<uint64_t, emu::REGISTER_COUNT> registers{};
    std::array<uint8_t, RAM_SIZE> ram{};
    uint32_t device = 0xCAFEF00D;
    std::vector<Point> points;
    unsigned resets = 0;
};

class GdbSession : public ::testing::Test {
protected:
    // The one reply of a request that does not resume the core.
    std::string ask(std::string_view packet)
    {
        // The session gets the bare payload: framing and checksums are the reader's part and play
        // no role here.
        const emu::gdb::Answer answer = session.handle(packet);
        EXPECT_EQ(answer.resume, Resume::none) << packet;
        EXPECT_EQ(answer.replies.size(), 1U) << packet;
        // The checks above do not stop the function, so an empty list must be caught here before
        // back().
        return answer.replies.empty() ? "(none)" : answer.replies.back();
    }

    // The target is declared before the session because members are constructed in that order and
    // the session is built on it. Each test gets a fresh pair.
    FakeTarget target;
    emu::gdb::Session session{target};
};

TEST_F(GdbSession, AnnouncesWhatItServes)
{
    const std::string reply = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
    for (const char* feature :
         {"PacketSize=4000", "qXfer:features:read+", "QStartNoAckMode+", "swbreak+", "hwbreak+", "vContSupported+"}) {
        EXPECT_NE(reply.find(feature), std::string::npos) << feature;
    }
    EXPECT_TRUE(session.acknowledging());
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    EXPECT_FALSE(session.acknowledging());
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    // No stop has been reported to this session yet, so it gives the plain form; after stopped()
    // the same request repeats the last stop reply.
    EXPECT_EQ(ask("?"), "S05");
    EXPECT_EQ(ask("qAttached"), "1");
    // An empty reply is the protocol's way of saying that a request is not supported.
    EXPECT_EQ(ask("vMustReplyEmpty"), "");
}

TEST_F(GdbSession, TheTargetDescriptionReadInPiecesNamesAnMProfileCoreWithItsFpu)
{
    std::string xml;
    // Reads 0x80 bytes at a time from the offset reached so far. The first letter of a reply says
    // whether more follows ('m') or this was the last part ('l') and is not part of the text. A
    // reply with neither ends the test, so the loop cannot go on without progress.
    for (;;) {
        char request[64];
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,80", xml.size());
        const std::string reply = ask(request);
        ASSERT_FALSE(reply.empty());
        ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
        xml += reply.substr(1);
        if (reply[0] == 'l') {
            break;
        }
    }
    EXPECT_EQ(xml, emu::target_xml());
    for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp"}) {
        EXPECT_NE(xml.find(feature), std::string::npos) << feature;
    }
    for (const char* name : {"r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri", "faultmask",
                             "control", "d0", "d15", "fpscr"}) {
        EXPECT_NE(xml.find("name=\"" + std::string(name) + "\""), std::string::npos) << name;
    }
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,80"), "E00");
}

TEST_F(GdbSession, RegistersGoInTheDescriptionsOrderAndWidths)
{
    target.registers[emu::REG_PC] = 0x2400055c;
    target.registers[emu::REG_D0] = 0x3FF0000000000000;  // 1.0
    const std::string all = ask("g");
    // 23 registers of 4 bytes, 16 of 8 and fpscr with 4 make 224 bytes, two hex digits each: 448
    // characters.
    EXPECT_EQ(all.size(), 2U * (23 * 4 + 16 * 8 + 4));
    EXPECT_EQ(all.substr(2 * 4 * emu::REG_PC, 8), "5c050024");
    EXPECT_EQ(ask("pf"), "5c050024");
    EXPECT_EQ(ask("p17"), "000000000000f03f");  // d0, register 0x17
    // The bytes come lowest first, so 78563412 stores 0x12345678.
    EXPECT_EQ(ask("P0=78563412"), "OK");
    EXPECT_EQ(target.registers[0], 0x12345678U);
    // `all` was taken before register 0 was written, so sending it back must return that register
    // to 0.
    EXPECT_EQ(ask("G" + all), "OK");
    EXPECT_EQ(target.registers[0], 0U);
    EXPECT_EQ(ask("g"), all);
}

TEST_F(GdbSession, MemoryReadsAndWritesInHexAndBinary)
{
    EXPECT_EQ(ask("M20000010,4:01020304"), "OK");
    EXPECT_EQ(ask("m20000010,4"), "01020304");
    // The binary form with every character the protocol escapes.
    EXPECT_EQ(ask("X20000020,4:}\x04}\x03}]}\x0a"), "OK");
    // The length of 4 in the X request counts the bytes after unescaping; eight were sent. They
    // decode to '$' 0x24, '#' 0x23, '}' 0x7d and '*' 0x2a.
    EXPECT_EQ(ask("m20000020,4"), "24237d2a");
    EXPECT_EQ(ask("X20000020,0:"), "OK");  // GDB's probe for binary writes
    // The word 0xCAFEF00D, lowest byte first.
    EXPECT_EQ(ask("m40000000,4"), "0df0feca");
    // Outside what the target reaches: an error, nothing changed.
    EXPECT_EQ(ask("m50000000,4"), "E02");
    EXPECT_EQ(ask("M20001ffe,4:00000000"), "E02");  // runs off the end of RAM
}

TEST_F(GdbSession, MalformedAndHostileRequestsGetAnErrorAndChangeNothing)
{
    // A pattern other than zero, so that a stray write of 00 would show as well.
    target.ram.fill(0xAA);
    const auto ram = target.ram;
    const auto registers = target.registers;
    const std::vector<std::string> requests{
        "m",
        "m20000000",
        "mzz,4",
        "m20000000,",
        "m1ffffffff,4",        // beyond the 32-bit space
        "M20000000,4:0102",    // fewer bytes than announced
        "M20000000,2:010203",  // more
        "M20000000,2:zz00",
        "M20000000,ffffffff:00",  // an absurd length
        "Mffffffff,2:0000",       // wrapping past the top of the space
        "X20000000,2:}",          // a dangling escape
        "X20000000,3:ab",
        "p",
        "p28",  // one past the last register
        "pffffffffffffffffff",
        "P0=1234",  // too short for a 32-bit register
        "P0",
        "Gabcd",
        "Z0,24000000",
        "Z2,20000000,0",
        "Z0,1ffffffff,2",
        "qRcmd,7",  // odd hex
        "qXfer:features:read:target.xml:zz,10",
        "vCont;x",
    };
    // E01 answers a request that is malformed in itself. E02, in the other tests, is for a
    // well-formed one that the target refuses.
    for (const std::string& r : requests) {
        EXPECT_EQ(ask(r), "E01") << r;
    }
    EXPECT_EQ(target.ram, ram);
    EXPECT_EQ(target.registers, registers);
    EXPECT_TRUE(target.points.empty());
    EXPECT_EQ(ask("Z9,24000000,2"), "");  // a kind of point nobody knows
    EXPECT_EQ(ask("qNothingLikeThis"), "");
    // The length is given because the string ends in a NUL, which a plain literal would drop.
    EXPECT_EQ(ask(std::string("\x7f\xff\x00", 3)), "");
}

TEST_F(GdbSession, AReadLongerThanOneReplyIsAnsweredWithItsFirstPart)
{
    EXPECT_EQ(ask("m20000000,100").size(), 2U * 0x100);
    // A read that asks for too much is cut to MAX_TRANSFER bytes, while a write with the same
    // length is an error. The cap has to fit in the fake's 0x2000 bytes of RAM, or the read would
    // fail.
    EXPECT_EQ(ask("m20000000,ffffffff").size(), 2U * emu::gdb::MAX_TRANSFER);
}

TEST_F(GdbSession, BreakpointsAndWatchpointsOfEveryKind)
{
    // The first digit picks the kind of point. The last number is a length in bytes for a
    // watchpoint; for a breakpoint it is GDB's code for the instruction, 2 for 16-bit Thumb and 3
    // for 32-bit.
    const std::vector<std::pair<std::string, PointKind>> kinds{
        {"0,24000598,3", PointKind::software_break}, {"1,24000598,2", PointKind::hardware_break},
        {"2,20000080,4", PointKind::write_watch},    {"3,20000080,4", PointKind::read_watch},
        {"4,20000080,4", PointKind::access_watch},
    };
    for (const auto& [args, kind] : kinds) {
        EXPECT_EQ(ask("Z" + args), "OK") << args;
        ASSERT_EQ(target.points.size(), 1U);
        EXPECT_EQ(target.points[0].kind, kind);
        EXPECT_EQ(ask("z" + args), "OK") << args;
        EXPECT_TRUE(target.points.empty());
    }
    EXPECT_EQ(ask("Z2,40000000,4"), "E02");  // watchpoints on RAM only
    EXPECT_EQ(ask("z0,24000598,3"), "E02");  // not set
}

TEST_F(GdbSession, ResumingSaysHowAndMayMoveThePcFirst)
{
    // The signal number in C05 or S05 does not change how the core resumes. In "vCont;s:1;c" the
    // step for thread 1 comes first and decides.
    const std::vector<std::pair<std::string, Resume>> cases{
        {"c", Resume::go},         {"s", Resume::step},           {"C05", Resume::go},         {"S05", Resume::step},
        {"vCont;c", Resume::go},   {"vCont;s:1;c", Resume::step}, {"vCont;C02:1", Resume::go}, {"k", Resume::kill},
        {"vKill;1", Resume::kill}, {"D", Resume::detach},         {"D;1", Resume::detach},
    };
    for (const auto& [packet, how] : cases) {
        // Not through ask(), which insists on a request that leaves the core halted.
        EXPECT_EQ(session.handle(packet).resume, how) << packet;
    }
    EXPECT_EQ(session.handle("c24000240").resume, Resume::go);
    EXPECT_EQ(target.registers[emu::REG_PC], 0x24000240U);
    EXPECT_EQ(session.handle("S05;24000250").resume, Resume::step);
    EXPECT_EQ(target.registers[emu::REG_PC], 0x24000250U);
    EXPECT_EQ(session.handle("cxyz").replies, std::vector<std::string>{"E01"});
}

TEST_F(GdbSession, StopRepliesNameTheBreakpointOrTheWatchedAddress)
{
    // The protocol lets a stop reply carry swbreak or hwbreak only if the client has announced
    // them, so this has to come first.
    ask("qSupported:swbreak+;hwbreak+");
    using Why = emu::gdb::StopReason::Why;
    // The two digits are GDB's signal numbers: 05 is SIGTRAP, 02 is SIGINT.
    EXPECT_EQ(session.stopped({Why::halted}), "T05");
    EXPECT_EQ(session.stopped({Why::interrupted}), "T02");
    EXPECT_EQ(session.stopped({Why::breakpoint, PointKind::software_break, 0x24000598}), "T05swbreak:;");
    EXPECT_EQ(session.stopped({Why::breakpoint, PointKind::hardware_break, 0x24000598}), "T05hwbreak:;");
    // The watched address is written as a plain number, highest digit first, unlike register and
    // memory contents.
    EXPECT_EQ(session.stopped({Why::watchpoint, PointKind::write_watch, 0x2000007c}), "T05watch:2000007c;");
    EXPECT_EQ(session.stopped({Why::watchpoint, PointKind::read_watch, 0x2000007c}), "T05rwatch:2000007c;");
    EXPECT_EQ(session.stopped({Why::watchpoint, PointKind::access_watch, 0x2000007c}), "T05awatch:2000007c;");
    EXPECT_EQ(ask("?"), "T05awatch:2000007c;");
}

TEST_F(GdbSession, MonitorCommandsResetTheBoardAndTellTheVirtualTime)
{
    // A monitor command gives two replies, so ask() does not fit: first 'O' with the text in hex,
    // then OK. The 'O' is cut off before decoding. An unknown command follows the same form and
    // explains itself in the text.
    auto monitor = [this](const std::string& command) {
        const emu::gdb::Answer answer = session.handle("qRcmd," + emu::gdb::text_to_hex(command));
        EXPECT_EQ(answer.replies.size(), 2U) << command;
        EXPECT_EQ(answer.replies.back(), "OK") << command;
        EXPECT_EQ(answer.replies.front().front(), 'O') << command;
        return emu::gdb::hex_to_text(answer.replies.front().substr(1)).value_or("(not hex)");
    };
    // A millisecond is 10^9 ps, so 12345678000000 ps are 12345.678 ms.
    EXPECT_EQ(monitor("time"), "virtual time 12345.678 ms (12345678000000 ps)\n");
    EXPECT_EQ(target.resets, 0U);
    monitor("reset");
    monitor("reset halt");
    EXPECT_EQ(target.resets, 2U);
    EXPECT_NE(monitor("frobnicate").find("unknown monitor command 'frobnicate'"), std::string::npos);
    EXPECT_NE(monitor("help").find("time"), std::string::npos);
}

}  // namespace
