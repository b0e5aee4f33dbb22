// A loop that only polls memory, with nothing that could interrupt it, waits for whoever writes
// that memory: alone on the board nothing can, and its passes are counted up to the next board
// event; with a debugger connected the debugger may, at its own pace, so every pass runs and
// virtual time keeps in step with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/debug/debug_port.hpp"
#include "emu/runner.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"

namespace {

// Vectors (SP in DTCM, reset at 0x08), then: r0 = 0x20000000; ldr r1, [r0]; cmp r1, #0; beq back; b .
const std::vector<uint8_t> POLLS_DTCM = {0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x24, 0x20, 0x20, 0x00, 0x06,
                                         0x01, 0x68, 0x00, 0x29, 0xFC, 0xD0, 0xFE, 0xE7};
constexpr vboard::Picoseconds RUN = vboard::PS_PER_MS;

// Connected, and nothing more: no point set, no halt.
class Watcher : public emu::DebugPort {
public:
    explicit Watcher(bool connected) : connected_(connected) {}
    void attach(emu::Core&, vboard::Board&, std::function<void()>) override {}
    uint64_t before_slice() override { return emu::NO_SLICE_LIMIT; }
    void after_slice(const emu::Slice&) override {}
    [[nodiscard]] bool watching() const override { return false; }
    [[nodiscard]] bool connected() const override { return connected_; }
    [[nodiscard]] bool debugging() const override { return false; }
    [[nodiscard]] bool masks_interrupts() const override { return false; }
    void after_reset() override {}
    [[nodiscard]] bool hold_in_lockup() override { return false; }
    void detach() override {}

private:
    bool connected_;
};

emu::RunSummary poll(bool connected)
{
    vboard::Board board;
    board.clock().schedule_outside_at(RUN, [] { throw vboard::StopRun{}; });
    Watcher watcher(connected);
    emu::RunOptions options;
    options.debugger = &watcher;
    return emu::run_image(board, emu::Image{"polls DTCM", {{emu::IMAGE_VECTOR_TABLE, POLLS_DTCM}}},
                          [](const std::string&) {}, options);
}

TEST(DebuggerPolls, AMemoryPollIsCountedAloneAndRunWhileADebuggerIsConnected)
{
    const emu::RunSummary alone = poll(false);
    const emu::RunSummary watched = poll(true);
    EXPECT_GT(alone.skipped, alone.instructions / 2);
    EXPECT_EQ(watched.skipped, 0U);
    EXPECT_EQ(watched.instructions, alone.instructions);
}

}  // namespace
