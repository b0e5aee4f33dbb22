// The emulated core itself: a Cortex-M7 with double precision, on the board's memory and bus.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "emu/core/core.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/systick.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/flash_interface.hpp"

namespace {

constexpr uint32_t CODE = 0x24000000;
constexpr uint32_t SYST_RVR_ADDRESS = vboard::SYSTICK_BASE + vboard::SYST_RVR;
constexpr uint32_t SYST_CSR_ADDRESS = vboard::SYSTICK_BASE + vboard::SYST_CSR;

// Keeps what the core tells its runner about each access, and may want the core back after one.
struct RecordingTiming : emu::AccessTiming {
    std::vector<uint64_t> retired;
    bool want_back_once = false;
    void before_access(uint64_t r, uint32_t, unsigned, bool) override { retired.push_back(r); }
    bool wants_core_back() override { return std::exchange(want_back_once, false); }
};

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

TEST(EmulatedCore, AnAccessKnowsTheInstructionsRetiredBeforeItInItsSlice)
{
    // cmp r0, #1; itt ne; movne r1, #1; movne r1, #2; ldr r3, [r2]; adds r0, #1; ldr r3, [r2]; b .
    // An instruction whose IT condition fails does not retire.
    const struct {
        uint32_t r0;
        std::vector<uint64_t> retired;
    } cases[] = {{1, {2, 4}}, {0, {4, 6}}};
    for (const auto& c : cases) {
        vboard::Board board;
        emu::Core core(board);
        RecordingTiming clock;
        core.set_timing(&clock);
        put_code(board, core,
                 {0x01, 0x28, 0x1C, 0xBF, 0x01, 0x21, 0x02, 0x21, 0x13, 0x68, 0x01, 0x30, 0x13, 0x68, 0xFE, 0xE7});
        core.set(emu::Reg::r0, c.r0);
        core.set(emu::Reg::r2, SYST_RVR_ADDRESS);
        const emu::Slice slice = core.run(20);
        EXPECT_EQ(slice.retired, 20U);
        EXPECT_EQ(clock.retired, c.retired) << "r0 = " << c.r0;
    }
}

TEST(EmulatedCore, AnAccessThatWantsTheCoreBackEndsTheSliceAfterItsInstructionWithoutRepeatingIt)
{
    vboard::Board board;
    board.trace().set_enabled(true);
    emu::Core core(board);
    RecordingTiming clock;
    clock.want_back_once = true;
    core.set_timing(&clock);
    // ldm r2!, {r3, r4}; adds r0, #1; b .   (reading CSR clears its COUNTFLAG: once only)
    put_code(board, core, {0x18, 0xCA, 0x01, 0x30, 0xFE, 0xE7});
    core.set(emu::Reg::r0, 0);
    core.set(emu::Reg::r2, SYST_CSR_ADDRESS);
    const emu::Slice slice = core.run(10);
    EXPECT_EQ(slice.end, emu::SliceEnd::completed);
    EXPECT_EQ(slice.retired, 1U);
    EXPECT_EQ(core.get(emu::Reg::pc), CODE + 2);
    EXPECT_EQ(core.get(emu::Reg::r2), SYST_CSR_ADDRESS + 8);
    EXPECT_EQ(core.get(emu::Reg::r0), 0U);
    ASSERT_EQ(board.trace().accesses().size(), 2U);
    EXPECT_EQ(board.trace().accesses()[0].address, SYST_CSR_ADDRESS);
    EXPECT_EQ(board.trace().accesses()[1].address, SYST_RVR_ADDRESS);
    EXPECT_EQ(core.accesses().size(), 2U);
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

// The flash is read and fetched as memory, but a store is only the flash interface's to take: with
// PG clear it raises PGSERR and the flash keeps its bytes, even for a load in the same block. With
// PG set, after the keys, a whole flash word is programmed once its time has passed.
TEST(EmulatedCore, AStoreToTheFlashReachesOnlyTheFlashInterface)
{
    // A store to the flash ends its slice: `count` instructions, in as many slices as it takes.
    auto run = [](emu::Core& core, uint64_t count) {
        for (uint64_t done = 0; done < count;) {
            const emu::Slice slice = core.run(count - done);
            ASSERT_EQ(slice.end, emu::SliceEnd::completed);
            done += slice.retired;
        }
    };
    constexpr uint32_t FLASH = vboard::FLASH_MEMORY_BASE;
    constexpr uint32_t SR1 = vboard::FLASH_BASE + vboard::FLASH_SR;
    vboard::Board board;
    emu::Core core(board);
    // str r1, [r0]; ldr r2, [r0]; ldr r4, [r3]
    put_code(board, core, {0x01, 0x60, 0x02, 0x68, 0x1C, 0x68});
    core.set(emu::Reg::r0, FLASH);
    core.set(emu::Reg::r1, 0x12345678);
    core.set(emu::Reg::r3, SR1);
    run(core, 3);
    EXPECT_EQ(core.get(emu::Reg::r2), 0xFFFFFFFFU);
    EXPECT_NE(core.get(emu::Reg::r4) & vboard::FLASH_SR_PGSERR, 0U);
    EXPECT_EQ(board.read(FLASH, 4), 0xFFFFFFFFU);

    board.write(vboard::FLASH_BASE + vboard::FLASH_KEYR, 4, vboard::FLASH_KEY1);
    board.write(vboard::FLASH_BASE + vboard::FLASH_KEYR, 4, vboard::FLASH_KEY2);
    board.write(vboard::FLASH_BASE + vboard::FLASH_CR, 4, vboard::FLASH_CR_PG);
    // Each piece of code at its own place: the core has translated the one before.
    auto put_code_at = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), board.memory(at, bytes.size()));
        core.set(emu::Reg::pc, at);
    };
    // str r1, [r0]; str r1, [r0, #4]; str r1, [r0, #8]; str r1, [r0, #12]; ldr r2, [r0]
    put_code_at(CODE + 0x100, {0x01, 0x60, 0x41, 0x60, 0x81, 0x60, 0xC1, 0x60, 0x02, 0x68});
    run(core, 5);
    EXPECT_EQ(core.get(emu::Reg::r2), 0xFFFFFFFFU) << "not programmed yet";
    board.clock().advance(vboard::FLASH_WORD_PROGRAM_TIME);
    put_code_at(CODE + 0x200, {0x02, 0x68});
    run(core, 1);
    EXPECT_EQ(core.get(emu::Reg::r2), 0x12345678U);
}

}  // namespace
