// The Cortex-M7 debug block on the emulated core: DHCSR's key and its halting, stepping, lockup
// and sticky bits, the reset vector catch, BKPT as a halt, register transfer for every selector, the
// comparators as breakpoints and watchpoints, identification, and the access ports' faults.
#include <gtest/gtest.h>

#include <cstring>

#include "emu/debug/access_ports.hpp"
#include "emu/debug/debug_block.hpp"
#include "emu/debug/debug_registers.hpp"
#include "emu/debug/target_description.hpp"
#include "vboard/bus/board.hpp"

namespace {

using namespace emu;

// The loop sits here, and each `str` in it writes to DATA through r1, so DATA is also the word
// that the watchpoint tests watch.
constexpr uint32_t CODE = 0x24000000;
constexpr uint32_t DATA = 0x20000100;
// movs r0,#0; loop: adds r0,#1; str r0,[r1]; bkpt #0; b loop
constexpr std::array<uint8_t, 10> LOOP{0x00, 0x20, 0x01, 0x30, 0x08, 0x60, 0x00, 0xbe, 0xfb, 0xe7};
// Every instruction in the loop is 16 bits wide, so offsets go up by two: movs at 0, adds at 2,
// str at 4, bkpt at 6, and the branch at 8 goes back to 2.
constexpr uint32_t ADDS = CODE + 2, BKPT = CODE + 6;
constexpr uint32_t CPUID = 0xE000ED00;

// The members are built in the order they are declared, each on the one before it: board, core,
// target, block, ports. A debugger's view goes in through `ports` or `block`, while `core` and
// `board` show what the emulated side holds.
class DebugBlockOnCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::copy(LOOP.begin(), LOOP.end(), board.memory(CODE, LOOP.size()));
        core.set(Reg::pc, CODE);
        core.set(Reg::r1, DATA);
    }
    // Reading can change state: DHCSR's sticky bits and a comparator's matched bit are cleared by
    // it, so the order and number of reads in a test matter. A refused access fails the test here.
    uint32_t read(uint32_t address, unsigned ap = AP_CORE_BUS)
    {
        std::array<uint8_t, 4> bytes{};
        EXPECT_TRUE(ports.read_memory(ap, address, bytes)) << std::hex << address;
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    // The result says only whether the port accepted the access. A register may still ignore the
    // value, as DHCSR does without its key, so callers check the effect separately.
    bool write(uint32_t address, uint32_t value, unsigned ap = AP_CORE_BUS)
    {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &value, 4);
        return ports.write_memory(ap, address, bytes);
    }
    // A slice as the runner runs it, and the DFSR bits of the halt it ended in.
    std::optional<uint32_t> run(uint64_t count) { return block.after_slice(core.run(count)); }

    vboard::Board board;
    Core core{board};
    unsigned resets = 0;
    // The callback uses `block`, which is declared after `target`, so it must not run before the
    // whole fixture is built. It lets the debug block follow each reset asked for through the
    // target.
    CoreTarget target{core, board, [this] {
                          ++resets;
                          block.after_reset();
                      }};
    DebugBlock block{target};
    AccessPorts ports{block};
};

TEST_F(DebugBlockOnCore, DhcsrTakesWritesWithItsKeyOnlyAndHaltsStepsAndRuns)
{
    EXPECT_TRUE(write(DHCSR, C_DEBUGEN | C_HALT));  // no key: ignored, as the core does
    EXPECT_FALSE(block.halted());
    EXPECT_EQ(read(DHCSR) & (C_DEBUGEN | S_HALT), 0U);
    write(DHCSR, DHCSR_KEY | C_DEBUGEN | C_HALT);
    EXPECT_TRUE(block.halted());
    EXPECT_EQ(read(DHCSR) & (C_DEBUGEN | C_HALT | S_HALT | S_REGRDY), C_DEBUGEN | C_HALT | S_HALT | S_REGRDY);
    EXPECT_EQ(read(DFSR), DFSR_HALTED);
    write(DFSR, DFSR_HALTED);  // write one to clear
    EXPECT_EQ(read(DFSR), 0U);
    // C_HALT is left out here, so the halted core is let go for a step. The slice of one then
    // retires the movs, and `after_slice` reports the new halt, with the PC at 0x24000002.
    write(DHCSR, DHCSR_KEY | C_DEBUGEN | C_STEP);
    EXPECT_TRUE(block.stepping());
    EXPECT_EQ(run(1), DFSR_HALTED);
    EXPECT_EQ(core.get(Reg::pc), ADDS);
    // S_RETIRE_ST: an instruction retired since the last read, and only until it is read.
    EXPECT_NE(read(DHCSR) & S_RETIRE_ST, 0U);
    EXPECT_EQ(read(DHCSR) & S_RETIRE_ST, 0U);
    write(DHCSR, DHCSR_KEY);  // halting debug off: the core runs on
    EXPECT_FALSE(block.halted());
    EXPECT_FALSE(block.debug_enabled());
}

TEST_F(DebugBlockOnCore, SLockupShowsALockedUpCoreHaltedUntilTheResetThatEndsItAndSSleepStaysClear)
{
    write(DHCSR, DHCSR_KEY | C_DEBUGEN);
    EXPECT_EQ(read(DHCSR) & (S_LOCKUP | S_SLEEP | S_HALT), 0U);
    // No instruction runs in this test; the lockup is set directly, to show that it halts the core
    // and adds S_LOCKUP beside S_HALT.
    block.lock_up();
    EXPECT_TRUE(block.halted());
    EXPECT_EQ(read(DHCSR) & (S_LOCKUP | S_SLEEP | S_HALT), S_LOCKUP | S_HALT);
    // Called on the block itself, not through the target, so only the debug block's state is reset
    // and `resets` stays at zero.
    block.after_reset();
    EXPECT_FALSE(block.locked_up());
    EXPECT_EQ(read(DHCSR) & (S_LOCKUP | S_SLEEP | S_HALT), 0U);
}

TEST_F(DebugBlockOnCore, TheResetVectorCatchHaltsBeforeTheFirstInstructionWithDebugOnly)
{
    // The catch needs both VC_CORERESET and C_DEBUGEN. The first reset has only the former and the
    // second has both; the third keeps debug on but drops the catch.
    write(DEMCR, VC_CORERESET | TRCENA);
    block.reset();  // debug off: the core runs from reset
    EXPECT_FALSE(block.halted());
    EXPECT_NE(read(DHCSR) & S_RESET_ST, 0U);
    EXPECT_EQ(read(DHCSR) & S_RESET_ST, 0U);  // sticky until read
    write(DHCSR, DHCSR_KEY | C_DEBUGEN);
    block.reset();
    EXPECT_EQ(resets, 2U);
    EXPECT_TRUE(block.halted());
    EXPECT_EQ(read(DFSR) & DFSR_VCATCH, DFSR_VCATCH);
    EXPECT_EQ(read(DEMCR), VC_CORERESET | TRCENA);  // the debug domain keeps it across the reset
    write(DEMCR, TRCENA);
    block.reset();  // no catch: the reset lets a halted core go
    EXPECT_FALSE(block.halted());
}

TEST_F(DebugBlockOnCore, ABkptInstructionHaltsAtItWhileDebuggingAndNotOtherwise)
{
    write(DHCSR, DHCSR_KEY | C_DEBUGEN);
    // The count of 100 is only an upper limit: movs, adds and str retire, then the BKPT ends the
    // slice with the PC still on it.
    EXPECT_EQ(run(100), DFSR_BKPT);
    EXPECT_EQ(core.get(Reg::pc), BKPT);
    EXPECT_EQ(read(DFSR) & DFSR_BKPT, DFSR_BKPT);
    write(DHCSR, DHCSR_KEY);
    // The core is run without the helper so that the slice's own end can be checked before
    // `after_slice` sees it. The PC is still on the BKPT, so the same instruction is met again.
    const Slice slice = core.run(100);
    EXPECT_EQ(slice.end, SliceEnd::breakpoint);  // the runner takes it as a HardFault
    EXPECT_FALSE(block.after_slice(slice));
    EXPECT_FALSE(block.halted());
}

TEST_F(DebugBlockOnCore, DcrsrAndDcrdrTransferEveryRegisterTheCoreHas)
{
    write(DHCSR, DHCSR_KEY | C_DEBUGEN | C_HALT);
    struct Case {
        unsigned regsel;
        uint32_t value;
    };
    // REGSEL_SPECIAL appears twice because one word packs several registers: 0x00000001 sets
    // PRIMASK in the low byte, and 0x00008000 sets BASEPRI to 0x80 in the next. The xPSR value
    // keeps bit 24, the Thumb bit, set.
    const std::array<Case, 14> cases{{{0, 0x11},
                                      {REGSEL_R12, 0x1212},
                                      {REGSEL_SP, 0x20001000},
                                      {REGSEL_LR, 0x24000101},
                                      {REGSEL_DEBUG_RETURN, 0x24000004},
                                      {REGSEL_XPSR, 0x61000000},
                                      {REGSEL_MSP, 0x20002000},
                                      {REGSEL_PSP, 0x20003000},
                                      {REGSEL_SPECIAL, 0x00000001},
                                      {REGSEL_SPECIAL, 0x00008000},
                                      {REGSEL_FPSCR, 0x03000000},
                                      {REGSEL_S0, 0x3F800000},
                                      {REGSEL_S0 + 1, 0x40000000},
                                      {REGSEL_S31, 0xC0490FDB}}};
    for (const Case& c : cases) {
        write(DCRDR, c.value);
        write(DCRSR, DCRSR_REGWNR | c.regsel);
        // DCRDR is cleared between the write and the read back; otherwise the value left in it
        // would pass the check even if the transfer did nothing.
        write(DCRDR, 0);
        write(DCRSR, c.regsel);
        EXPECT_NE(read(DHCSR) & S_REGRDY, 0U);
        EXPECT_EQ(read(DCRDR), c.value) << "selector " << c.regsel;
    }
    EXPECT_FALSE(block.read_core_register(19));  // no register there
}

TEST_F(DebugBlockOnCore, APcWrittenWithBit0KeepsThumbAndReadsBackWithoutIt)
{
    // 0x24000003 goes in and 0x24000002 comes back: bit 0 selects the Thumb state and is not part
    // of the address.
    ASSERT_TRUE(block.write_core_register(REGSEL_DEBUG_RETURN, ADDS | 1U));
    EXPECT_EQ(block.read_core_register(REGSEL_DEBUG_RETURN), ADDS);
    const Slice slice = core.run(1);  // adds r0,#1 as a Thumb instruction
    EXPECT_EQ(slice.end, SliceEnd::completed) << slice.why;
    EXPECT_EQ(core.get(Reg::pc), ADDS + 2);
}

TEST_F(DebugBlockOnCore, AnFpbComparatorIsABreakpointAndADwtComparatorAWatchpoint)
{
    write(DHCSR, DHCSR_KEY | C_DEBUGEN);
    write(FPB_BASE + FP_COMP0, ADDS | FP_COMP_BE);
    write(FPB_BASE + FP_CTRL, FP_CTRL_ENABLE);  // without KEY: ignored
    EXPECT_EQ(run(100), DFSR_BKPT);             // past ADDS: the BKPT instruction
    EXPECT_EQ(core.get(Reg::pc), BKPT);
    // The core halted on the BKPT, where it would stop again at once, so the PC goes back to the
    // start before the halt is lifted.
    core.set(Reg::pc, CODE);
    block.resume(false);
    write(FPB_BASE + FP_CTRL, FP_CTRL_KEY | FP_CTRL_ENABLE);
    EXPECT_EQ(run(100), DFSR_BKPT);
    // DFSR_BKPT is also what the BKPT instruction gives, so it is the PC that shows the comparator
    // stopped the core, before the adds ran.
    EXPECT_EQ(core.get(Reg::pc), ADDS);
    // The key without the enable bit turns the unit off. The PC is on ADDS, so a breakpoint still
    // active there would stop the next run before the store.
    write(FPB_BASE + FP_CTRL, FP_CTRL_KEY);
    block.resume(false);
    write(DWT_BASE + DWT_COMP0, DATA);
    write(DWT_BASE + DWT_FUNCTION0, DWT_FUNCTION_WRITE);
    EXPECT_EQ(run(100), DFSR_DWTTRAP);
    EXPECT_EQ(core.get(Reg::pc), CODE + 6);  // after the store
    EXPECT_NE(read(DWT_BASE + DWT_FUNCTION0) & DWT_FUNCTION_MATCHED, 0U);
    EXPECT_EQ(read(DWT_BASE + DWT_FUNCTION0) & DWT_FUNCTION_MATCHED, 0U);  // cleared by the read
}

TEST_F(DebugBlockOnCore, ADebuggersPointsAreTheUnitsComparatorsAsManyAsTheyReport)
{
    write(DHCSR, DHCSR_KEY | C_DEBUGEN);
    const uint32_t breakpoints = (read(FPB_BASE + FP_CTRL) >> FP_CTRL_NUM_CODE_SHIFT) & 0xF;
    ASSERT_EQ(breakpoints, FPB_CODE_COMPARATORS);
    // These addresses lie beyond the loop, so the points fill the comparators without ever
    // stopping the core.
    for (uint32_t n = 0; n < breakpoints; ++n) {
        EXPECT_TRUE(block.insert_point(PointKind::hardware_break, CODE + 0x100 + 2 * n, 2)) << n;
    }
    EXPECT_FALSE(block.insert_point(PointKind::hardware_break, ADDS, 2));  // every comparator taken
    EXPECT_TRUE(block.remove_point(PointKind::hardware_break, CODE + 0x100, 2));
    EXPECT_TRUE(block.insert_point(PointKind::hardware_break, ADDS, 2));
    // Removing the first point freed comparator 0, and the new point took it. Inserting also
    // enabled the unit, with no write to FP_CTRL by the test.
    EXPECT_EQ(read(FPB_BASE + FP_COMP0), ADDS | FP_COMP_BE);
    EXPECT_NE(read(FPB_BASE + FP_CTRL) & FP_CTRL_ENABLE, 0U);
    EXPECT_EQ(run(100), DFSR_BKPT);
    EXPECT_EQ(core.get(Reg::pc), ADDS);
    EXPECT_FALSE(block.remove_point(PointKind::hardware_break, CODE, 2));  // none set there

    const uint32_t watchpoints = read(DWT_BASE + DWT_CTRL) >> DWT_CTRL_NUMCOMP_SHIFT;
    ASSERT_EQ(watchpoints, DWT_COMPARATORS);
    struct Case {
        uint32_t address;
        uint32_t length;
        bool taken;
    };
    // Each is refused for its own reason: an address not aligned to its length, a length that is
    // not a power of two, and an address outside RAM.
    for (const Case& c : {Case{DATA + 2, 4, false}, Case{DATA, 3, false}, Case{0x40000000, 4, false}}) {
        EXPECT_EQ(block.insert_point(PointKind::write_watch, c.address, c.length), c.taken) << std::hex << c.address;
    }
    for (uint32_t n = 0; n < watchpoints; ++n) {
        EXPECT_TRUE(block.insert_point(PointKind::read_watch, DATA + 0x40 + 8 * n, 8)) << n;
    }
    EXPECT_FALSE(block.insert_point(PointKind::write_watch, DATA, 4));
    EXPECT_TRUE(block.remove_point(PointKind::read_watch, DATA + 0x40, 8));
    EXPECT_TRUE(block.insert_point(PointKind::write_watch, DATA, 4));
    EXPECT_EQ(read(DWT_BASE + DWT_COMP0), DATA);
    // The mask is the number of low address bits ignored: 4 bytes is 2 to the power 2, so 2.
    EXPECT_EQ(read(DWT_BASE + DWT_MASK0), 2U);
    EXPECT_EQ(read(DWT_BASE + DWT_FUNCTION0), DWT_FUNCTION_WRITE);
    // The PC is on this breakpoint, which has to go before the adds and the store can run and set
    // off the watchpoint.
    block.remove_point(PointKind::hardware_break, ADDS, 2);
    block.resume(false);
    EXPECT_EQ(run(100), DFSR_DWTTRAP);
    EXPECT_EQ(core.get(Reg::pc), BKPT);  // after the store
    EXPECT_EQ(block.last_hit()->kind, PointKind::write_watch);
}

// The cycle counter is the core's: a debugger's TRCENA and CYCCNTENA through the access port
// start it although the DWT is locked to the core, and the core's own reads see it count.
TEST_F(DebugBlockOnCore, ADebuggerStartsTheCoresCycleCounterThroughTheLock)
{
    constexpr uint32_t CYCCNT = DWT_BASE + DWT_CYCCNT, CTRL = DWT_BASE + DWT_CTRL, CYCCNTENA = 1;
    constexpr uint32_t LSR = DWT_BASE + 0xFB4, LOCKED = 3;
    EXPECT_TRUE(write(DEMCR, TRCENA));
    EXPECT_TRUE(write(CTRL, CYCCNTENA));
    // `board.read` is the core's side of the bus: the lock still holds there after the debugger's
    // write to CTRL has taken effect.
    EXPECT_EQ(board.read(LSR, 4), LOCKED);
    EXPECT_EQ(read(DEMCR), TRCENA);
    EXPECT_EQ(board.read(DEMCR, 4), TRCENA);
    EXPECT_EQ(read(CTRL) & CYCCNTENA, CYCCNTENA);
    // No instruction runs; the counter moves with the board's clock. Nothing advances it between
    // the two reads below, so both sides must see the same count.
    board.clock().advance(vboard::PS_PER_MS);
    const uint32_t counted = board.read(CYCCNT, 4);
    EXPECT_GT(counted, 0U);
    EXPECT_EQ(read(CYCCNT), counted);
    EXPECT_TRUE(board.reports().empty());
}

TEST_F(DebugBlockOnCore, TheDebuggerFindsACortexM7WithItsUnitsAndRomTables)
{
    // Bits 15 to 4 hold the part number, 0xC27, by which a debugger knows a Cortex-M7.
    EXPECT_EQ(read(CPUID), 0x411FC272U);
    EXPECT_EQ(read(MVFR_BASE + MVFR0), MVFR0_CORTEX_M7_DP);
    EXPECT_EQ(read(FPB_BASE + FP_CTRL), 0x10000080U);  // version 2, eight code comparators
    EXPECT_EQ(read(DWT_BASE + DWT_CTRL) >> DWT_CTRL_NUMCOMP_SHIFT, DWT_COMPARATORS);
    EXPECT_EQ(ports.read_dap_register(AP_CORE_BUS, AP_BASE), CORE_ROM_TABLE | BASE_PRESENT_FORMAT);
    // A ROM table entry holds an offset from the table's own base in its upper 20 bits, with flags
    // below. The sum may wrap at 32 bits, which is how an entry points to a lower address.
    EXPECT_EQ(CORE_ROM_TABLE + (read(CORE_ROM_TABLE) & ~0xFFFU), PPB_ROM_TABLE);
    EXPECT_EQ(PPB_ROM_TABLE + (read(PPB_ROM_TABLE + 4) & ~0xFFFU), DWT_BASE);
    EXPECT_EQ(read(CORE_ROM_TABLE + 0xFF4), 0x10U);  // CIDR1: a ROM table
    EXPECT_EQ(read(DEBUG_APB_DBGMCU, AP_DEBUG_APB) & 0xFFFU, 0x480U);
    EXPECT_EQ(read(DBGMCU_ON_CORE_BUS) & 0xFFFU, 0x480U);
    EXPECT_EQ(ports.read_dap_register(DAP_PORT_DP, DP_DPIDR), DPIDR_SW_DP_V2);
    EXPECT_EQ(ports.read_dap_register(AP_DEBUG_APB, AP_IDR), IDR_APB_AP);
    EXPECT_EQ(ports.read_dap_register(1, AP_IDR), 0U);  // no AP1
}

TEST_F(DebugBlockOnCore, AnAddressNothingAnswersIsAFaultOnEveryAccessPort)
{
    std::array<uint8_t, 4> bytes{};
    EXPECT_FALSE(ports.read_memory(AP_CORE_BUS, 0x90000000, bytes));
    EXPECT_FALSE(ports.read_memory(AP_CORE_BUS, 0xE0003000, bytes));
    EXPECT_FALSE(ports.read_memory(AP_DEBUG_APB, 0xE00E8000, bytes));
    // CODE is readable through the core's bus port, as the last line shows, so this failure comes
    // from the port number alone.
    EXPECT_FALSE(ports.read_memory(1, CODE, bytes));
    EXPECT_FALSE(ports.write_memory(AP_DEBUG_APB, DEBUG_APB_ROM_TABLE, bytes));
    EXPECT_TRUE(ports.read_memory(AP_CORE_BUS, CODE, bytes));  // and the ports go on
}

}  // namespace
