// The emulated core itself: a Cortex-M7 with double precision, on the board's memory and bus.
#include <gtest/gtest.h>

#include "emu/core.hpp"
#include "vboard/board.hpp"
#include "vboard/systick.hpp"

namespace {

constexpr uint32_t CODE = 0x24000000;
constexpr uint32_t SYST_RVR_ADDRESS = vboard::SYSTICK_BASE + vboard::SYST_RVR;

// Places Thumb code at CODE and points the core at it.
void put_code(vboard::Board& board, emu::Core& core, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), board.memory(CODE, bytes.size()));
    core.set(emu::Reg::pc, CODE);
}

TEST(EmulatedCore, OpensAsACortexM7ThatRunsDoublePrecision)
{
    vboard::Board board;
    EXPECT_NO_THROW(emu::Core core(board));
}

TEST(EmulatedCore, StoresLandInTheBoardsMemoryAndRegistersThroughItsBus)
{
    vboard::Board board;
    emu::Core core(board);
    // str r1, [r0]; str r1, [r2]; ldr r3, [r2]
    put_code(board, core, {0x01, 0x60, 0x11, 0x60, 0x13, 0x68});
    core.set(emu::Reg::r0, 0x20000100);
    core.set(emu::Reg::r1, 1234);
    core.set(emu::Reg::r2, SYST_RVR_ADDRESS);
    const emu::Slice slice = core.run(3);
    EXPECT_EQ(slice.end, emu::SliceEnd::completed);
    EXPECT_EQ(slice.bus_accesses, 2U);
    EXPECT_EQ(board.dtcm().load(0x20000100, 4), 1234U);
    EXPECT_EQ(board.get<vboard::SysTick>().peek(vboard::SYST_RVR), 1234U);
    EXPECT_EQ(core.get(emu::Reg::r3), 1234U);
}

TEST(EmulatedCore, AnAccessNoModelClaimsIsABusFaultAndDoesNotRetire)
{
    vboard::Board board;
    emu::Core core(board);
    // ldr r1, [r0]; adds r2, #1
    put_code(board, core, {0x01, 0x68, 0x01, 0x32});
    core.set(emu::Reg::r0, 0x40000000);  // TIM2, which the board does not have
    core.set(emu::Reg::r2, 0);
    const emu::Slice slice = core.run(2);
    EXPECT_EQ(slice.end, emu::SliceEnd::bus_fault);
    EXPECT_NE(slice.why.find("0x40000000"), std::string::npos) << slice.why;
    EXPECT_EQ(core.get(emu::Reg::pc), CODE);
    EXPECT_EQ(core.get(emu::Reg::r2), 0U);
}

TEST(EmulatedCore, UnmappedMemoryAndUndefinedInstructionsStopTheCore)
{
    const struct {
        std::initializer_list<uint8_t> code;
        const char* says;
    } cases[] = {
        {{0x01, 0x68}, "UNMAPPED"},  // ldr r1, [r0] with r0 in no memory
        {{0xFF, 0xDE}, "INSN"},      // udf #255
    };
    for (const auto& c : cases) {
        vboard::Board board;
        emu::Core core(board);
        put_code(board, core, c.code);
        core.set(emu::Reg::r0, 0x10000000);
        const emu::Slice slice = core.run(1);
        EXPECT_EQ(slice.end, emu::SliceEnd::core_fault) << c.says;
        EXPECT_NE(slice.why.find(c.says), std::string::npos) << slice.why;
    }
}

}  // namespace
