// What a broken or hostile client gets from the ST-LINK endpoint: an error status for every
// unknown, malformed, truncated or oversized request, one line per kind of fault however many
// come, bounded memory, and the next good request answered.
#include <gtest/gtest.h>

#include <cstring>

#include "emu/debug/stlink_session.hpp"
#include "vboard/bus/board.hpp"

namespace {

using namespace emu;

// Lays out one request: the 16 command bytes at offset 8, the direction at 24 and the transfer
// size at 28, with the data after the header. The size and the data are set independently, so a
// case can announce more bytes than it carries.
std::vector<uint8_t> usb(std::array<uint8_t, 16> command, uint8_t direction, uint32_t size,
                         const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> request(stlink::USB_COMMAND_BYTES, 0);
    request[0] = stlink::USB_COMMAND;
    request[4] = stlink::CONNECTION_ID;
    std::copy(command.begin(), command.end(), request.begin() + 8);
    request[24] = direction;
    std::memcpy(request.data() + 28, &size, 4);
    for (const uint8_t byte : data) {
        request.push_back(byte);
    }
    return request;
}

// The status is the first word of a reply, so the reply must hold at least four bytes.
uint32_t status(const std::vector<uint8_t>& reply)
{
    uint32_t word = 0;
    std::memcpy(&word, reply.data(), 4);
    return word;
}

class StlinkSession : public ::testing::Test {
protected:
    // Feeds one whole request and takes one reply. A missing reply fails the test and comes back
    // as an empty vector.
    std::vector<uint8_t> ask(const std::vector<uint8_t>& request)
    {
        session.feed(request);
        auto reply = session.next_reply();
        EXPECT_TRUE(reply);
        return reply.value_or(std::vector<uint8_t>{});
    }

    // The order of these members matters: each is built from the ones above it and destroyed
    // before them. The session reports through a lambda that appends to said, so said must be
    // declared ahead of it.
    vboard::Board board;
    Core core{board};
    CoreTarget target{core, board, [this] { board.reset(); }};
    DebugBlock block{target};
    std::vector<std::string> said;
    stlink::Session session{block, board, [this](const std::string& line) { said.push_back(line); }};
};

TEST_F(StlinkSession, EveryKindOfBadRequestGetsAnErrorStatusAndOneLine)
{
    const std::vector<uint8_t> version{stlink::SERVER_VERSION, 1, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        uint32_t status;
    };
    // In the short write, the command asks for 8 bytes at 0x24000000 while the transfer announces
    // and carries only 4. The oversized read is one byte above the limit.
    const std::vector<Case> cases{
        {"an unknown server request", {0x7E, 1, 2, 3}, stlink::STATUS_NOT_AVAILABLE},
        {"an unknown ST-LINK command", usb({0xAA}, stlink::DIRECTION_READ, 2), stlink::STATUS_NOT_AVAILABLE},
        {"an unknown debug command", usb({0xF2, 0x99}, stlink::DIRECTION_READ, 2), stlink::STATUS_NOT_AVAILABLE},
        {"a bad direction", usb({0xF1}, 7, 6), stlink::STATUS_BAD_PARAMETER},
        {"a register the core has not", usb({0xF2, 0x33, 19}, stlink::DIRECTION_READ, 8), stlink::STATUS_BAD_PARAMETER},
        {"a write that carries less than it says",
         usb({0xF2, 0x08, 0, 0, 0, 0x24, 8, 0}, stlink::DIRECTION_WRITE, 4, {1, 2, 3, 4}), stlink::STATUS_TRUNCATED},
        {"an oversized read", usb({0xF2, 0x07}, stlink::DIRECTION_READ, stlink::MAX_USB_DATA + 1),
         stlink::STATUS_BAD_PARAMETER},
    };
    // Seven cases a hundred times over make 700 requests, yet only six lines may be said.
    for (int round = 0; round < 100; ++round) {  // a flood: still one line per kind
        for (const Case& c : cases) {
            EXPECT_EQ(status(ask(c.request)), c.status) << c.what;
        }
    }
    EXPECT_EQ(said.size(), cases.size() - 1);  // the two unknown commands are one kind
    EXPECT_FALSE(session.partial());
    EXPECT_EQ(ask(version).size(), 16U);  // and the next good request is answered
}

TEST_F(StlinkSession, AnOversizedWriteIsDroppedUnstoredAndTheStreamStaysInStep)
{
    const uint32_t size = stlink::MAX_USB_DATA * 4;
    // The refusal comes as soon as the header is in, before any of the announced data has been
    // fed.
    EXPECT_EQ(status(ask(usb({0xF2, 0x08}, stlink::DIRECTION_WRITE, size))), stlink::STATUS_BAD_PARAMETER);
    const std::vector<uint8_t> chunk(stlink::MAX_USB_DATA, 0xEE);
    for (int i = 0; i < 4; ++i) {
        // The session still counts down the refused data: it stays partial before each of the four
        // chunks, gives no second reply, and is done exactly after the last one.
        EXPECT_TRUE(session.partial());
        session.feed(chunk);
        EXPECT_FALSE(session.next_reply());
    }
    EXPECT_FALSE(session.partial());
    // If the count were off by a byte, this one-byte request would be swallowed as data or
    // misread.
    EXPECT_EQ(ask({stlink::DEVICE_COUNT}).size(), 4U);
}

TEST_F(StlinkSession, AReadOfNothingIsAFaultInTheLastStatusAndTheProbeGoesOn)
{
    // Reads 4 bytes at 0x90000000. The transfer itself succeeds; the fault shows only in byte 4 of
    // the next status request.
    const auto read = ask(usb({0xF2, 0x07, 0, 0, 0, 0x90, 4, 0, 0}, stlink::DIRECTION_READ, 4));
    EXPECT_EQ(status(read), stlink::STATUS_OK);
    const auto last = ask(usb({0xF2, 0x3E}, stlink::DIRECTION_READ, 12));
    EXPECT_EQ(last.at(4), stlink::SWD_AP_FAULT);
    // Asking for the last status also clears it, so the same question now finds no fault.
    const auto again = ask(usb({0xF2, 0x3E}, stlink::DIRECTION_READ, 12));
    EXPECT_EQ(again.at(4), stlink::DEBUG_OK);
    const auto dpidr = ask(usb({0xF2, 0x31}, stlink::DIRECTION_READ, 12));
    EXPECT_EQ(dpidr.at(4), stlink::DEBUG_OK);
}

}  // namespace
