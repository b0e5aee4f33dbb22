// The emulated core as a debug target: a point stops a slice at the right instruction and the
// slice is charged exactly the instructions that retired; registers and memory as GDB sees them.
#include <gtest/gtest.h>

#include "emu/debug/core_target.hpp"
#include "emu/debug/target_description.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/systick.hpp"
#include "vboard/machine/address_map.hpp"

namespace {

using emu::PointKind;

constexpr uint32_t CODE = 0x24000000;
constexpr uint32_t DATA = 0x20000100;
// movs r0,#0; loop: adds r0,#1; str r0,[r1]; ldr r2,[r1,#4]; b loop
constexpr std::array<uint8_t, 10> LOOP{0x00, 0x20, 0x01, 0x30, 0x08, 0x60, 0x4a, 0x68, 0xfb, 0xe7};
constexpr uint32_t ADDS = CODE + 2, STR = CODE + 4, LDR = CODE + 6, BRANCH = CODE + 8;

class CoreAsTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::copy(LOOP.begin(), LOOP.end(), board.memory(CODE, LOOP.size()));
        core.set(emu::Reg::pc, CODE);
        target.write_register(1, DATA);
    }

    struct Ran {
        uint64_t retired;  // cppcheck-suppress unusedStructMember ; read in the tests' expectations
        std::optional<emu::Hit> hit;
    };
    Ran run(uint64_t count)
    {
        const emu::Slice slice = core.run(count);
        EXPECT_EQ(slice.end, emu::SliceEnd::completed) << slice.why;
        return {slice.retired, target.take_hit()};
    }

    vboard::Board board;
    emu::Core core{board};
    unsigned resets = 0;
    emu::CoreTarget target{core, board, [this] { ++resets; }};
};

TEST_F(CoreAsTarget, ABreakpointStopsBeforeItsInstructionAndTheSliceIsChargedWhatRetired)
{
    ASSERT_TRUE(target.insert_point(PointKind::software_break, BRANCH, 2));
    const Ran ran = run(100);
    EXPECT_EQ(ran.retired, 4U);  // movs, adds, str, ldr
    ASSERT_TRUE(ran.hit);
    EXPECT_EQ(ran.hit->kind, PointKind::software_break);
    EXPECT_EQ(ran.hit->address, BRANCH);
    EXPECT_EQ(target.read_register(emu::REG_PC), BRANCH);
    EXPECT_EQ(target.read_register(0), 1U);
    // It stops there again on every pass, and nothing is lost between the stops.
    const Ran again = run(100);
    EXPECT_EQ(again.retired, 0U);  // a point at the PC stops at once, as the chip's comparator does
    ASSERT_TRUE(target.remove_point(PointKind::software_break, BRANCH, 2));
    ASSERT_TRUE(target.insert_point(PointKind::hardware_break, ADDS, 2));
    const Ran loop = run(100);
    EXPECT_EQ(loop.retired, 1U);  // the branch
    EXPECT_EQ(loop.hit->kind, PointKind::hardware_break);
    EXPECT_EQ(target.read_register(0), 1U);
}

// movs r0,#0; loop: add.w r0,r0,#1; str r0,[r1]; cmp r0,#2; it eq; moveq r3,#7; ldr r2,[r1,#4]; b loop
constexpr std::array<uint8_t, 20> MIXED_LOOP{0x00, 0x20, 0x00, 0xf1, 0x01, 0x00, 0x08, 0x60, 0x02,
                                             0x28, 0x08, 0xbf, 0x07, 0x23, 0x4a, 0x68, 0xf7, 0xe7};
// Where a breakpoint may sit in the loop: every instruction but the one inside the IT block.
constexpr std::array<uint32_t, 6> MIXED_STOPS{0x02, 0x06, 0x08, 0x0a, 0x0e, 0x10};
constexpr uint32_t UNTOUCHED = 0x20001000;

TEST_F(CoreAsTarget, AStopAtABreakpointIsChargedWhatAnExactCountOfInstructionsRuns)
{
    // With breakpoints alone, and with a watchpoint set as well (every instruction hooked); 16-
    // and 32-bit instructions and an IT block. The retired count must be the emulator's own: a
    // plain slice of that many instructions ends at the breakpoint.
    std::copy(MIXED_LOOP.begin(), MIXED_LOOP.end(), board.memory(CODE, MIXED_LOOP.size()));
    for (const bool with_watch : {false, true}) {
        for (const uint32_t offset : MIXED_STOPS) {
            const uint32_t at = CODE + offset;
            core.set(emu::Reg::pc, CODE);
            if (with_watch) {
                ASSERT_TRUE(target.insert_point(PointKind::write_watch, UNTOUCHED, 4));
            }
            ASSERT_TRUE(target.insert_point(PointKind::software_break, at, 2));
            uint64_t total = run(1000).retired;  // the first time there
            EXPECT_EQ(target.read_register(emu::REG_PC), at);
            // Over it as GDB steps over a breakpoint, and on to the next time.
            ASSERT_TRUE(target.remove_point(PointKind::software_break, at, 2));
            total += run(1).retired;
            ASSERT_TRUE(target.insert_point(PointKind::software_break, at, 2));
            const Ran second = run(1000);
            total += second.retired;
            ASSERT_TRUE(second.hit) << offset;
            ASSERT_TRUE(target.remove_point(PointKind::software_break, at, 2));
            if (with_watch) {
                ASSERT_TRUE(target.remove_point(PointKind::write_watch, UNTOUCHED, 4));
            }
            core.set(emu::Reg::pc, CODE);
            EXPECT_EQ(run(total).retired, total);
            EXPECT_EQ(target.read_register(emu::REG_PC), at) << "offset " << offset << (with_watch ? ", watched" : "");
        }
    }
}

TEST_F(CoreAsTarget, AWatchpointStopsAfterTheAccessThatSetItOff)
{
    struct Case {
        PointKind kind;
        uint32_t address, length;
        uint64_t retired;  // the stop comes after this many instructions
        uint32_t reported;
    };
    const std::vector<Case> cases{
        {PointKind::write_watch, DATA, 4, 3, DATA},          // the str
        {PointKind::read_watch, DATA + 4, 4, 4, DATA + 4},   // the ldr
        {PointKind::access_watch, DATA, 8, 3, DATA},         // the str comes first
        {PointKind::write_watch, DATA + 2, 1, 3, DATA + 2},  // a byte inside the stored word
        {PointKind::read_watch, DATA, 4, 0, 0},              // nothing reads it: no stop
    };
    for (const Case& c : cases) {
        core.set(emu::Reg::pc, CODE);
        ASSERT_TRUE(target.insert_point(c.kind, c.address, c.length));
        const Ran ran = run(6);
        if (c.reported == 0) {
            EXPECT_FALSE(ran.hit);
            EXPECT_EQ(ran.retired, 6U);
        } else {
            EXPECT_EQ(ran.retired, c.retired) << c.address;
            ASSERT_TRUE(ran.hit);
            EXPECT_EQ(ran.hit->kind, c.kind);
            EXPECT_EQ(ran.hit->address, c.reported);
            EXPECT_EQ(target.read_register(emu::REG_PC), CODE + 2 * c.retired);
        }
        ASSERT_TRUE(target.remove_point(c.kind, c.address, c.length));
    }
    EXPECT_EQ(board.dtcm().load(DATA, 4), 1U);
}

TEST_F(CoreAsTarget, WithoutPointsASliceRunsInFull)
{
    ASSERT_TRUE(target.insert_point(PointKind::software_break, STR, 2));
    ASSERT_TRUE(target.remove_point(PointKind::software_break, STR, 2));
    const Ran ran = run(21);  // movs, then five passes of four
    EXPECT_EQ(ran.retired, 21U);
    EXPECT_FALSE(ran.hit);
    EXPECT_EQ(target.read_register(0), 5U);
    EXPECT_FALSE(target.remove_point(PointKind::software_break, STR, 2));
    EXPECT_FALSE(target.insert_point(PointKind::write_watch, vboard::SYSTICK_BASE, 4));  // RAM only
    // A bounded number of each.
    for (uint32_t i = 0; i < emu::MAX_POINTS; ++i) {
        ASSERT_TRUE(target.insert_point(PointKind::software_break, CODE + 0x100 + 2 * i, 2));
    }
    EXPECT_FALSE(target.insert_point(PointKind::software_break, CODE + 0x80, 2));
    EXPECT_TRUE(target.insert_point(PointKind::software_break, CODE + 0x100, 2));  // already set
    EXPECT_TRUE(target.insert_point(PointKind::write_watch, DATA, 4));
}

TEST_F(CoreAsTarget, MemoryIsRamDirectlyAndTheBusForTheRest)
{
    const std::array<uint8_t, 4> word{0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(target.write_memory(DATA, word));
    EXPECT_EQ(board.dtcm().load(DATA, 4), 0x12345678U);
    std::array<uint8_t, 4> back{};
    ASSERT_TRUE(target.read_memory(DATA, back));
    EXPECT_EQ(back, word);
    // SysTick's reload register, through the board's model.
    ASSERT_TRUE(target.write_memory(vboard::SYSTICK_BASE + vboard::SYST_RVR, word));
    EXPECT_EQ(board.get<vboard::SysTick>().peek(vboard::SYST_RVR), 0x00345678U);  // 24 bits wide
    EXPECT_FALSE(target.read_memory(0x60000000, back));                           // nothing there
    EXPECT_FALSE(target.write_memory(0x60000000, word));
    // Code the core has run, written again, runs as written.
    EXPECT_EQ(run(2).retired, 2U);
    const std::array<uint8_t, 2> adds_seven{0x07, 0x30};  // adds r0,#7
    ASSERT_TRUE(target.write_memory(ADDS, adds_seven));
    core.set(emu::Reg::pc, CODE);
    run(2);
    EXPECT_EQ(target.read_register(0), 7U);
}

TEST_F(CoreAsTarget, RegistersByTheDescriptionsNumbers)
{
    target.write_register(emu::REG_D0 + 3, 0x400921FB54442D18);  // pi in d3
    EXPECT_EQ(target.read_register(emu::REG_D0 + 3), 0x400921FB54442D18U);
    target.write_register(emu::REG_PC, BRANCH);
    EXPECT_EQ(target.read_register(emu::REG_PC), BRANCH);  // without the Thumb bit
    target.write_register(emu::REG_SP, 0x20008080);
    EXPECT_EQ(target.read_register(emu::REG_MSP), 0x20008080U);  // thread mode on the main stack
    target.write_register(emu::REG_FPSCR, 0x02000000);
    EXPECT_EQ(target.read_register(emu::REG_FPSCR), 0x02000000U);
    target.reset();
    EXPECT_EQ(resets, 1U);
}

}  // namespace
