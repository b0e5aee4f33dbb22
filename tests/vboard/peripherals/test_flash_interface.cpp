// The flash interface at register level, as a programming tool drives it: keys and locks, the
// write buffer and its flash words, erase, the error flags, write protection and the option bytes,
// each with the time the chip takes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/flash_memory.hpp"

namespace {

using namespace vboard;

constexpr uint32_t REGS = FLASH_BASE;
constexpr uint32_t KEYR1 = REGS + FLASH_KEYR, CR1 = REGS + FLASH_CR, SR1 = REGS + FLASH_SR, CCR1 = REGS + FLASH_CCR;
// Bank 2 has its own key, control and status registers, laid out like bank 1's and shifted by
// FLASH_BANK2_REGISTERS.
constexpr uint32_t CR2 = REGS + FLASH_BANK2_REGISTERS + FLASH_CR, KEYR2 = REGS + FLASH_BANK2_REGISTERS + FLASH_KEYR;
constexpr uint32_t OPTKEYR = REGS + FLASH_OPTKEYR, OPTCR = REGS + FLASH_OPTCR, OPTSR_CUR = REGS + FLASH_OPTSR_CUR;
constexpr uint32_t OPTCCR = REGS + FLASH_OPTCCR, BOOT_CURR = REGS + FLASH_BOOT_CURR, BOOT_PRGR = REGS + FLASH_BOOT_PRGR;
constexpr uint32_t WPSN_PRG1 = REGS + FLASH_WPSN_PRG;
// The banks adjoin, so BANK2 - FLASH_WORD_BYTES is the last flash word of bank 1.
constexpr uint32_t BANK1 = FLASH_MEMORY_BASE, BANK2 = FLASH_MEMORY_BASE + FLASH_BANK_BYTES;
// Erased flash reads as all ones, which is why the tests mostly program zeros: a changed word is
// then easy to tell.
constexpr uint32_t ERASED = 0xFFFFFFFF;

// GoogleTest builds a new fixture, and with it a new Board, for each test; a loop inside one test
// has to restore the state itself. The members are public because the step lambdas below reach
// them through a plain FlashInterfaceTest reference, which protected access would refuse in the
// derived test class.
class FlashInterfaceTest : public ::testing::Test {
public:
    uint32_t rd(uint32_t address) { return board.read(address, 4); }
    void wr(uint32_t address, uint32_t value) { board.write(address, 4, value); }
    // Opens the control register of the bank whose key register is given, bank 1 by default. The
    // two keys must come in this order, and a wrong or early one throws BusFault, so call it on a
    // locked bank.
    void unlock(uint32_t keyr = KEYR1)
    {
        wr(keyr, FLASH_KEY1);
        wr(keyr, FLASH_KEY2);
    }
    void unlock_options()
    {
        wr(OPTKEYR, FLASH_OPTKEY1);
        wr(OPTKEYR, FLASH_OPTKEY2);
    }
    // One whole flash word, as four word stores.
    void store_flash_word(uint32_t address, uint32_t first)
    {
        // The four words differ, so a mix-up of offsets can show: first = 0xA0 stores 0xA0, 0xA1,
        // 0xA2 and 0xA3 at offsets 0, 4, 8 and 12. PG must already be set, and the caller must
        // advance the clock before the bytes appear in the flash.
        for (uint32_t i = 0; i < 4; ++i) {
            wr(address + 4 * i, first + i);
        }
    }
    bool locked(uint32_t cr = CR1) { return (rd(cr) & FLASH_CR_LOCK) != 0; }
    Board board;
};

TEST_F(FlashInterfaceTest, TheKeysUnlockOnlyInTheirOrderAndAWrongOneIsABusErrorThatLocksUntilReset)
{
    EXPECT_TRUE(locked());
    unlock();
    EXPECT_FALSE(locked());
    // Software can lock the register again by setting LOCK, without a reset.
    wr(CR1, FLASH_CR_LOCK);
    EXPECT_TRUE(locked());

    // These cover the second key first, the first key repeated, and a value that is no key in
    // second place.
    const std::vector<std::vector<uint32_t>> wrong_sequences{
        {FLASH_KEY2},
        {FLASH_KEY1, FLASH_KEY1},
        {FLASH_KEY1, 0},
    };
    for (const auto& keys : wrong_sequences) {
        // A wrong key blocks the bank until reset, so the previous sequence would otherwise spoil
        // this one.
        board.reset();
        EXPECT_THROW(
            {
                for (uint32_t key : keys) {
                    wr(KEYR1, key);
                }
            },
            BusFault);
        EXPECT_THROW(unlock(), BusFault) << "the right keys after a wrong one";
        EXPECT_TRUE(locked());
        // Bank 2 still takes its keys while bank 1 refuses them, so the block is held per bank.
        unlock(KEYR2);
        EXPECT_FALSE(locked(CR2)) << "bank 2 has its own lock";
    }
    board.reset();
    unlock();
    EXPECT_FALSE(locked());
}

TEST_F(FlashInterfaceTest, AFullFlashWordIsProgrammedAfterItsTimeWhileQwIsSet)
{
    unlock();
    wr(CR1, FLASH_CR_PG);
    wr(BANK1, 0x11111111);
    // One word of four leaves the write buffer partly filled: WBNE is up, but nothing is queued
    // yet.
    EXPECT_EQ(rd(SR1) & (FLASH_SR_WBNE | FLASH_SR_QW), FLASH_SR_WBNE);
    for (uint32_t i = 1; i < 4; ++i) {
        wr(BANK1 + 4 * i, 0x11111111 * (i + 1));
    }
    // The fourth word completes the flash word, so the buffer empties into the queue: WBNE falls
    // while QW and BSY rise.
    EXPECT_EQ(rd(SR1) & (FLASH_SR_WBNE | FLASH_SR_QW | FLASH_SR_BSY), FLASH_SR_QW | FLASH_SR_BSY);
    EXPECT_EQ(rd(BANK1), ERASED) << "a store alone changes no byte";
    // Stopping one unit short and then adding it pins the end of programming to the exact time,
    // not merely to somewhere near it.
    board.clock().advance(FLASH_WORD_PROGRAM_TIME - 1);
    EXPECT_NE(rd(SR1) & FLASH_SR_QW, 0U);
    board.clock().advance(1);
    EXPECT_EQ(rd(SR1) & (FLASH_SR_QW | FLASH_SR_BSY), 0U);
    EXPECT_NE(rd(SR1) & FLASH_SR_EOP, 0U);
    EXPECT_EQ(rd(BANK1 + 12), 0x44444444U);
    // EOP stays up after the operation until its bit is written to CCR.
    wr(CCR1, FLASH_SR_EOP);
    EXPECT_EQ(rd(SR1), 0U);
}

TEST_F(FlashInterfaceTest, ForceWriteProgramsAHalfWordWithTheRestErased)
{
    unlock();
    wr(CR1, FLASH_CR_PG);
    // This fills only bytes 4 to 7 of the flash word, so it would wait in the buffer for the rest
    // without FW.
    wr(BANK1 + 4, 0x12345678);
    // PG is written again along with FW because a register write replaces the whole value.
    wr(CR1, FLASH_CR_PG | FLASH_CR_FW);
    board.clock().advance(FLASH_WORD_PROGRAM_TIME);
    EXPECT_EQ(rd(BANK1), ERASED);
    EXPECT_EQ(rd(BANK1 + 4), 0x12345678U);
    EXPECT_EQ(rd(CR1) & FLASH_CR_FW, 0U);
}

TEST_F(FlashInterfaceTest, ASectorEraseTakesMillisecondsAndEndsWithEop)
{
    unlock();
    wr(CR1, FLASH_CR_PG);
    store_flash_word(BANK1 + 3 * FLASH_SECTOR_BYTES, 0);
    board.clock().advance(FLASH_WORD_PROGRAM_TIME);
    ASSERT_EQ(rd(BANK1 + 3 * FLASH_SECTOR_BYTES), 0U);
    // With the EOP from programming cleared, the one checked after the erase can only come from
    // the erase.
    wr(CCR1, FLASH_SR_EOP);
    // The same write drops PG, selects sector 3 and starts the erase.
    wr(CR1, FLASH_CR_SER | (3U << FLASH_CR_SSN_SHIFT) | FLASH_CR_START);
    EXPECT_NE(rd(SR1) & FLASH_SR_QW, 0U);
    board.clock().advance(FLASH_SECTOR_ERASE_TIME);
    EXPECT_EQ(rd(SR1), FLASH_SR_EOP);
    EXPECT_EQ(rd(BANK1 + 3 * FLASH_SECTOR_BYTES), ERASED);
    EXPECT_EQ(rd(CR1) & FLASH_CR_START, 0U);
}

// Each wrong step, and the flag the chip raises for it; nothing is programmed or erased.
TEST_F(FlashInterfaceTest, EachWrongStepRaisesItsFlagUntilCcrClearsIt)
{
    struct Case {
        const char* step;
        uint32_t flag;
        std::function<void(FlashInterfaceTest&)> act;
    };
    const std::vector<Case> cases{
        {"a store without PG", FLASH_SR_PGSERR, [](FlashInterfaceTest& t) { t.wr(BANK1, 0); }},
        {"an erase with SER and BER", FLASH_SR_PGSERR,
         [](FlashInterfaceTest& t) { t.wr(CR1, FLASH_CR_SER | FLASH_CR_BER | FLASH_CR_START); }},
        {"an erase with a flash word half written", FLASH_SR_PGSERR,
         [](FlashInterfaceTest& t) {
             // One word of four is left in the buffer, and the erase is then requested over it.
             t.wr(CR1, FLASH_CR_PG);
             t.wr(BANK1, 0);
             t.wr(CR1, FLASH_CR_SER | FLASH_CR_START);
         }},
        {"another flash word before the first is whole", FLASH_SR_INCERR,
         [](FlashInterfaceTest& t) {
             t.wr(CR1, FLASH_CR_PG);
             t.wr(BANK1, 0);
             t.wr(BANK1 + FLASH_WORD_BYTES, 0);
         }},
        {"a byte written twice", FLASH_SR_STRBERR,
         [](FlashInterfaceTest& t) {
             // The second store hits bytes already waiting in the buffer, before the flash word is
             // whole.
             t.wr(CR1, FLASH_CR_PG);
             t.wr(BANK1, 0);
             t.wr(BANK1, 0);
         }},
        {"a flash word programmed twice", FLASH_SR_OPERR,
         [](FlashInterfaceTest& t) {
             t.wr(CR1, FLASH_CR_PG);
             // The first word is 0x7FFFFFFF, which keeps bit 0 set, so the common check on that
             // bit after the step still holds unless the later zeros get through.
             t.store_flash_word(BANK1 + 3 * FLASH_SECTOR_BYTES, 0x7FFFFFFF);
             t.board.clock().advance(FLASH_WORD_PROGRAM_TIME);
             // Clearing EOP leaves the error flag as the sole bit expected in the status at the
             // end.
             t.wr(CCR1, FLASH_SR_EOP);
             t.store_flash_word(BANK1 + 3 * FLASH_SECTOR_BYTES, 0);
         }},
        {"a write-protected sector programmed", FLASH_SR_WRPERR,
         [](FlashInterfaceTest& t) {
             // A cleared bit protects a group of sectors: bit 0 clear (0xFFFFFFFE) covers sector 3
             // here, and bit 1 clear (0xFFFFFFFD) covers sector 4 in the next case.
             t.board.get<FlashInterface>().set_option_bytes(
                 OptionBytes{FACTORY_OPTION_BYTES.optsr, FACTORY_OPTION_BYTES.boot, {0xFFFFFFFE, 0xFFFFFFFF}});
             t.wr(CR1, FLASH_CR_PG);
             t.store_flash_word(BANK1 + 3 * FLASH_SECTOR_BYTES, 0);
         }},
        {"a write-protected sector erased", FLASH_SR_WRPERR,
         [](FlashInterfaceTest& t) {
             t.board.get<FlashInterface>().set_option_bytes(
                 OptionBytes{FACTORY_OPTION_BYTES.optsr, FACTORY_OPTION_BYTES.boot, {0xFFFFFFFD, 0xFFFFFFFF}});
             t.wr(CR1, FLASH_CR_SER | (4U << FLASH_CR_SSN_SHIFT) | FLASH_CR_START);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        board.reset();
        board.get<FlashMemory>().erase(0, FLASH_MEMORY_SIZE);  // the flash outlives a reset
        // Option bytes outlive a reset as well, so write protection set by one case would carry
        // into the next.
        board.get<FlashInterface>().set_option_bytes(FACTORY_OPTION_BYTES);
        unlock();
        c.act(*this);
        // Enough time passes for an erase to finish, so one started by mistake would show as EOP
        // or as changed bytes.
        board.clock().advance(FLASH_SECTOR_ERASE_TIME);
        // WBNE is masked out because some steps leave a flash word partly filled.
        EXPECT_EQ(rd(SR1) & ~FLASH_SR_WBNE, c.flag);
        EXPECT_EQ(rd(BANK1), ERASED);
        EXPECT_EQ(rd(BANK1 + 3 * FLASH_SECTOR_BYTES) & 1U, 1U) << "nothing programmed";
        wr(CCR1, c.flag);
        EXPECT_EQ(rd(SR1) & c.flag, 0U);
    }
}

TEST_F(FlashInterfaceTest, ALockedControlRegisterIgnoresWritesAndSaysSoOnce)
{
    // The same refused write is made twice, yet one report is expected.
    wr(CR1, FLASH_CR_PG);
    wr(CR1, FLASH_CR_PG);
    EXPECT_EQ(rd(CR1), FLASH_CR_LOCK);
    ASSERT_EQ(board.reports().size(), 1U);
    EXPECT_EQ(board.reports()[0], "FLASH CR1 written while locked: ignored (0x00000002 written)");
}

TEST_F(FlashInterfaceTest, BankTwoProgramsBehindItsOwnKeysAndTheBytesSurviveAReset)
{
    unlock(KEYR2);
    wr(CR2, FLASH_CR_PG);
    // Bank 1 stays locked throughout, so bank 2 needs nothing but its own keys.
    store_flash_word(BANK2, 0xA0);
    board.clock().advance(FLASH_WORD_PROGRAM_TIME);
    wr(CR2, FLASH_CR_LOCK);
    board.reset();
    EXPECT_EQ(rd(BANK2), 0xA0U);
    EXPECT_TRUE(locked(CR2));
}

TEST_F(FlashInterfaceTest, OptionStartProgramsBootAdd0AfterItsTimeAndCurShowsIt)
{
    board.get<FlashInterface>().set_option_bytes(FACTORY_OPTION_BYTES);
    // The register holds two boot addresses as their upper 16 bits: 0x0800 in the low half stands
    // for 0x08000000, and 0x1FF0 in the high half for 0x1FF00000.
    EXPECT_EQ(rd(BOOT_CURR), 0x1FF00800U);
    wr(BOOT_PRGR, 0x1FF02400);
    EXPECT_EQ(rd(BOOT_PRGR), 0x1FF00800U) << "locked: the write is ignored";
    EXPECT_EQ(board.reports().back(),
              "FLASH BOOT_PRGR written while the option bytes are locked: ignored (0x1FF02400 written)");
    unlock_options();
    EXPECT_EQ(rd(OPTCR) & FLASH_OPTCR_OPTLOCK, 0U);
    wr(BOOT_PRGR, 0x1FF02400);
    // BOOT_PRGR only stages the new value; OPTSTART begins programming it, and BOOT_CURR keeps the
    // old one until the time is over.
    wr(OPTCR, FLASH_OPTCR_OPTSTART);
    EXPECT_NE(rd(OPTSR_CUR) & FLASH_OPTSR_OPT_BUSY, 0U);
    EXPECT_EQ(rd(BOOT_CURR), 0x1FF00800U);
    board.clock().advance(FLASH_OPTION_PROGRAM_TIME);
    EXPECT_EQ(rd(OPTSR_CUR) & FLASH_OPTSR_OPT_BUSY, 0U);
    EXPECT_EQ(rd(BOOT_CURR), 0x1FF02400U);
    // The low half is now 0x2400, and 0x2400 << 16 gives 0x24000000.
    EXPECT_EQ(board.get<FlashInterface>().boot_address(), 0x24000000U);
    board.reset();
    EXPECT_EQ(rd(BOOT_CURR), 0x1FF02400U) << "the option bytes outlive a reset";
    EXPECT_NE(rd(OPTCR) & FLASH_OPTCR_OPTLOCK, 0U);
}

TEST_F(FlashInterfaceTest, LeavingReadOutProtectionForLevelZeroErasesTheFlash)
{
    constexpr uint32_t RDP_LEVEL_1 = 0xBB00, RDP_FIELD = 0xFF00, RDP_LEVEL_0 = 0xAA00;
    const uint32_t optsr = FACTORY_OPTION_BYTES.optsr;
    // Setting the option bytes directly puts level 1 in place without a timed option change.
    board.get<FlashInterface>().set_option_bytes(
        OptionBytes{(optsr & ~RDP_FIELD) | RDP_LEVEL_1, FACTORY_OPTION_BYTES.boot, FACTORY_OPTION_BYTES.wpsn});
    unlock();
    wr(CR1, FLASH_CR_PG);
    // The last flash word of bank 1 is used, so erasing just the first sector would not pass.
    store_flash_word(BANK2 - FLASH_WORD_BYTES, 0);
    board.clock().advance(FLASH_WORD_PROGRAM_TIME);
    ASSERT_EQ(rd(BANK2 - FLASH_WORD_BYTES), 0U);
    unlock_options();
    wr(REGS + FLASH_OPTSR_PRG, (optsr & ~RDP_FIELD) | RDP_LEVEL_0);
    wr(OPTCR, FLASH_OPTCR_OPTSTART);
    // No separate erase time is added: the flash must be blank once the option change completes.
    board.clock().advance(FLASH_OPTION_PROGRAM_TIME);
    EXPECT_EQ(rd(OPTSR_CUR) & RDP_FIELD, RDP_LEVEL_0);
    EXPECT_EQ(rd(BANK2 - FLASH_WORD_BYTES), ERASED);
}

TEST_F(FlashInterfaceTest, MassEraseErasesBothBanksOnlyWithBothUnlocked)
{
    unlock();
    unlock(KEYR2);
    wr(CR1, FLASH_CR_PG);
    wr(CR2, FLASH_CR_PG);
    store_flash_word(BANK1, 0);
    store_flash_word(BANK2, 0);
    // A single programming time serves both banks, since they work in parallel.
    board.clock().advance(FLASH_WORD_PROGRAM_TIME);
    wr(CR2, FLASH_CR_LOCK);
    unlock_options();
    wr(OPTCR, FLASH_OPTCR_MER);
    // A full bank erase time passes, so the zeros that remain prove no erase began, not that one
    // is still running.
    board.clock().advance(FLASH_BANK_ERASE_TIME);
    EXPECT_EQ(rd(BANK1), 0U) << "bank 2 locked: nothing erased";
    EXPECT_EQ(board.reports().back(), "FLASH OPTCR MER with CR2 locked: no mass erase");
    unlock(KEYR2);
    wr(OPTCR, FLASH_OPTCR_MER);
    EXPECT_NE(rd(SR1) & FLASH_SR_QW, 0U);
    EXPECT_NE(rd(REGS + FLASH_BANK2_REGISTERS + FLASH_SR) & FLASH_SR_QW, 0U);
    board.clock().advance(FLASH_BANK_ERASE_TIME);
    EXPECT_EQ(rd(BANK1), ERASED);
    EXPECT_EQ(rd(BANK2), ERASED);
}

TEST_F(FlashInterfaceTest, TheSharedRegistersAnswerAtBankTwosOffsetsToo)
{
    constexpr uint32_t BANK2_REGS = REGS + FLASH_BANK2_REGISTERS;
    board.get<FlashInterface>().set_option_bytes(FACTORY_OPTION_BYTES);
    EXPECT_EQ(rd(BANK2_REGS + FLASH_BOOT_CURR), 0x1FF00800U);
    wr(BANK2_REGS + FLASH_OPTKEYR, FLASH_OPTKEY1);
    wr(BANK2_REGS + FLASH_OPTKEYR, FLASH_OPTKEY2);
    EXPECT_EQ(rd(OPTCR) & FLASH_OPTCR_OPTLOCK, 0U);
    wr(BANK2_REGS + FLASH_BOOT_PRGR, 0x1FF02400);
    wr(BANK2_REGS + FLASH_OPTCR, FLASH_OPTCR_OPTSTART);
    EXPECT_NE(rd(BANK2_REGS + FLASH_OPTSR_CUR) & FLASH_OPTSR_OPT_BUSY, 0U);
    board.clock().advance(FLASH_OPTION_PROGRAM_TIME);
    // Read at bank 1's offset, the value written through bank 2's shows that both lead to the same
    // register.
    EXPECT_EQ(rd(BOOT_CURR), 0x1FF02400U);
    EXPECT_THROW(wr(BANK2_REGS + FLASH_BOOT_CURR, 0), BusFault);
}

TEST_F(FlashInterfaceTest, OptionStartWhileABankIsAtWorkIsAnOptionChangeError)
{
    board.get<FlashInterface>().set_option_bytes(FACTORY_OPTION_BYTES);
    unlock();
    // No sector number is given, so sector 0 of bank 1 is being erased when the option start
    // arrives.
    wr(CR1, FLASH_CR_SER | FLASH_CR_START);
    unlock_options();
    // This stages a real change; without it, unchanged option bytes at the end would prove
    // nothing.
    wr(WPSN_PRG1, 0);
    wr(OPTCR, FLASH_OPTCR_OPTSTART);
    // The sum of both times would also expose an option change that was merely put off until the
    // erase ended.
    board.clock().advance(FLASH_SECTOR_ERASE_TIME + FLASH_OPTION_PROGRAM_TIME);
    EXPECT_NE(rd(OPTSR_CUR) & FLASH_OPTSR_OPTCHANGEERR, 0U);
    EXPECT_EQ(board.get<FlashInterface>().option_bytes(), FACTORY_OPTION_BYTES);
    wr(OPTCCR, FLASH_OPTCCR_CLR_OPTCHANGEERR);
    EXPECT_EQ(rd(OPTSR_CUR) & FLASH_OPTSR_OPTCHANGEERR, 0U);
}

TEST_F(FlashInterfaceTest, BootZeroPicksTheBootAddressAndHighIsTheSystemBootLoaderThisBoardLacks)
{
    auto& flash = board.get<FlashInterface>();
    flash.set_option_bytes(FACTORY_OPTION_BYTES);
    EXPECT_EQ(flash.boot_address(), 0x08000000U);
    // With BOOT0 high the address comes from the upper half of the boot register: 0x1FF0 << 16 is
    // 0x1FF00000.
    flash.set_boot0(true);
    EXPECT_EQ(flash.boot_address(), 0x1FF00000U);
    board.reset();
    ASSERT_EQ(board.reports().size(), 1U);
    EXPECT_NE(board.reports()[0].find("the chip's system boot loader, which this board does not have"),
              std::string::npos);
}

// The size is counted in kilobytes: 0x0800 is 2048, or 2 MB.
TEST_F(FlashInterfaceTest, TheFlashSizeWordReadsTwoMegabytes) { EXPECT_EQ(board.read(0x08FFF80C, 2), 0x0800U); }

}  // namespace
