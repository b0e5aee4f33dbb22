/*
 * Runs the flash controller as state machines fed by register writes: a key sequence unlocks each
 * bank and the option bytes, stores fill a write buffer, and full buffers and erases become jobs
 * that a bank works through one at a time on the board's clock. Memory and option bytes change
 * when a job's time is up, not when it starts. Errors collect as sticky flags in SR, while the
 * busy bits are worked out from the state at each read. When new contents are ready to be used, a
 * registered callback is told. The latency setting follows its own delayed switch and is checked
 * against clock and voltage.
 */
#include "vboard/peripherals/flash_interface.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "vboard/bus/board.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/peripherals/clock_limits.hpp"
#include "vboard/peripherals/flash_memory.hpp"
#include "vboard/peripherals/pwr.hpp"

namespace vboard {

namespace {

// LATENCY = 3 wait states, WRHIGHFREQ = 1. WRHIGHFREQ paces programming, whose times here are
// the device's typical ones whatever it says: it is kept but not checked.
constexpr uint32_t ACR_RESET = 0x00000013;
constexpr uint32_t ACR_WRITABLE = 0x0000003F;  // LATENCY, WRHIGHFREQ
constexpr uint32_t ACR_LATENCY = 0xF;

// LOCK, PG, SER, BER, FW, START, SSN, CRC_EN and the interrupt enables.
constexpr uint32_t CR_WRITABLE = 0x1FEF9FFF;
// EOP and the error flags; CCR clears them bit for bit.
constexpr uint32_t SR_FLAGS = 0x1FEF0000;
// OPTLOCK, OPTSTART, MER, PG_OTP, OPTCHANGEERRIE.
constexpr uint32_t OPTCR_WRITABLE = 0x40000033;
// The user option bits: BOR_LEV, IWDG1_HW, nRST_STOP_D1, nRST_STBY_D1, RDP, FZ_IWDG_STOP,
// FZ_IWDG_SDBY, ST_RAM_SIZE, SECURITY, RSS1, RSS2, IO_HSLV, SWAP_BANK_OPT.
constexpr uint32_t OPTSR_USER = 0xAC3EFFDC;
constexpr unsigned RDP_SHIFT = 8;
constexpr uint32_t RDP_MASK = 0xFF;
constexpr uint32_t RDP_LEVEL_0 = 0xAA;
constexpr uint32_t RDP_LEVEL_2 = 0xCC;
// No protected (PCROP) or secure area: the start lies past the end.
constexpr uint32_t NO_AREA = 0x000000FF;
constexpr unsigned SECTORS_PER_PROTECTION_GROUP = 4;
constexpr unsigned BOOT_ADD1_SHIFT = 16;
constexpr uint32_t BOOT_ADD_MASK = 0xFFFF;
constexpr unsigned BOOT_ADDRESS_SHIFT = 16;
constexpr uint32_t SYSTEM_MEMORY_BOOT = 0x1FF0;
// One bit for each of the 16 bytes of a flash word; the write buffer is complete when its mask
// equals this.
constexpr uint16_t ALL_BYTES = 0xFFFF;

constexpr const char* BANK_NAME[] = {"1", "2"};

}  // namespace

// The order matters: the aliases look up registers that the bank and option steps define, and the
// option bytes can be shown only once their registers exist.
FlashInterface::FlashInterface(Board& board, Placement at)
    : Peripheral("FLASH", at), board_(board), memory_(board.get<FlashMemory>()), options_(RAM_BOOT_OPTION_BYTES)
{
    define("ACR", FLASH_ACR, ACR_RESET, ACR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        latency_written(before, now);
    };
    for (unsigned bank = 0; bank < FLASH_BANKS; ++bank) {
        define_bank(bank);
    }
    define_options();
    define_shared_aliases();
    memory_.on_store([this](uint32_t offset, unsigned width, uint32_t value) { stored(offset, width, value); });
    show_option_bytes();
}

void FlashInterface::define_bank(unsigned bank)
{
    const std::string n = BANK_NAME[bank];
    // The keys are write-only: a read gives 0 whatever was written last.
    Register& keyr = define("KEYR" + n, bank_register(bank, FLASH_KEYR), 0);
    keyr.on_read = [](uint32_t) { return 0U; };
    keyr.on_write = [this, bank](uint32_t, uint32_t now, uint32_t) {
        key_written(bank, bank_register(bank, FLASH_KEYR), now);
    };
    define("CR" + n, bank_register(bank, FLASH_CR), FLASH_CR_LOCK, CR_WRITABLE).on_write =
        [this, bank](uint32_t before, uint32_t now, uint32_t) { control_written(bank, before, now); };
    // The stored part of SR holds the sticky flags; BSY, QW and WBNE are added at each read, so
    // they cannot go stale. While a job runs, its end is the next moment at which time alone
    // changes the value.
    Register& sr = define_read_only("SR" + n, bank_register(bank, FLASH_SR), 0);
    sr.on_read = [this, bank](uint32_t stored_flags) { return stored_flags | status(bank); };
    sr.steady_until = [this, bank](Picoseconds) {
        return state_.banks.at(bank).job_event != 0 ? state_.banks.at(bank).job_ends : STEADY_FOREVER;
    };
    // CCR itself keeps nothing. Each flag bit written as 1 clears the same bit of SR, and zeros
    // leave their flags set.
    Register& ccr = define("CCR" + n, bank_register(bank, FLASH_CCR), 0, 0);
    ccr.on_write = [this, bank](uint32_t, uint32_t, uint32_t written) {
        const uint32_t sr_offset = bank_register(bank, FLASH_SR);
        poke(sr_offset, peek(sr_offset) & ~(written & SR_FLAGS));
    };
    define_read_only("PRAR_CUR" + n, bank_register(bank, FLASH_PRAR_CUR), NO_AREA);
    define("PRAR_PRG" + n, bank_register(bank, FLASH_PRAR_PRG), NO_AREA);
    define_read_only("SCAR_CUR" + n, bank_register(bank, FLASH_SCAR_CUR), NO_AREA);
    define("SCAR_PRG" + n, bank_register(bank, FLASH_SCAR_PRG), NO_AREA);
    define_read_only("WPSN_CUR" + n, bank_register(bank, FLASH_WPSN_CUR), 0);
    const uint32_t wpsn_prg = bank_register(bank, FLASH_WPSN_PRG);
    // The handler runs after the register has taken the new value, so it gets the old one to put
    // back if the option bytes are locked.
    define("WPSN_PRG" + n, wpsn_prg, 0).on_write = [this, wpsn_prg](uint32_t before, uint32_t, uint32_t) {
        guard_option_register(wpsn_prg, before);
    };
    define("CRCCR" + n, bank_register(bank, FLASH_CRCCR), 0);
    define("CRCSADDR" + n, bank_register(bank, FLASH_CRCSADDR), 0);
    define("CRCEADDR" + n, bank_register(bank, FLASH_CRCEADDR), 0);
    define_read_only("FAR" + n, bank_register(bank, FLASH_FAR), 0);
}

void FlashInterface::define_options()
{
    Register& optkeyr = define("OPTKEYR", FLASH_OPTKEYR, 0);
    optkeyr.on_read = [](uint32_t) { return 0U; };
    optkeyr.on_write = [this](uint32_t, uint32_t now, uint32_t) { option_key_written(now); };
    define("OPTCR", FLASH_OPTCR, FLASH_OPTCR_OPTLOCK, OPTCR_WRITABLE).on_write =
        [this](uint32_t before, uint32_t now, uint32_t) { option_control_written(before, now); };
    // The register stores only the option bits. The busy and error bits live in the state and are
    // added on reading, so showing the option bytes again cannot wipe them.
    define_read_only("OPTSR_CUR", FLASH_OPTSR_CUR, 0).on_read = [this](uint32_t stored_value) {
        return stored_value | (state_.option_event != 0 ? FLASH_OPTSR_OPT_BUSY : 0U) |
               (state_.option_change_error ? FLASH_OPTSR_OPTCHANGEERR : 0U);
    };
    reg(FLASH_OPTSR_CUR).steady_until = [this](Picoseconds) {
        return state_.option_event != 0 ? state_.option_ends : STEADY_FOREVER;
    };
    define("OPTSR_PRG", FLASH_OPTSR_PRG, 0, OPTSR_USER).on_write = [this](uint32_t before, uint32_t, uint32_t) {
        guard_option_register(FLASH_OPTSR_PRG, before);
    };
    Register& optccr = define("OPTCCR", FLASH_OPTCCR, 0, 0);
    optccr.on_write = [this](uint32_t, uint32_t, uint32_t written) {
        if ((written & FLASH_OPTCCR_CLR_OPTCHANGEERR) != 0) {
            state_.option_change_error = false;
        }
    };
    define_read_only("BOOT_CURR", FLASH_BOOT_CURR, 0);
    define("BOOT_PRGR", FLASH_BOOT_PRGR, 0).on_write = [this](uint32_t before, uint32_t, uint32_t) {
        guard_option_register(FLASH_BOOT_PRGR, before);
    };
    define("CRCDATAR", FLASH_CRCDATAR, 0);
}

// The registers both banks share answer at bank 2's offsets too: a tool that drives bank 2 from
// its own register base reaches them there.
void FlashInterface::define_shared_aliases()
{
    for (const uint32_t shared : {FLASH_ACR, FLASH_OPTKEYR, FLASH_OPTCR, FLASH_OPTSR_CUR, FLASH_OPTSR_PRG, FLASH_OPTCCR,
                                  FLASH_BOOT_CURR, FLASH_BOOT_PRGR, FLASH_CRCDATAR}) {
        const Register& primary = reg(shared);
        const uint32_t alias = FLASH_BANK2_REGISTERS + shared;
        // The alias holds no value of its own. Reads and writes go to the primary offset through
        // the base class's bus access, so the primary's masks and handlers apply, and both
        // addresses give one answer.
        Register& r = primary.read_only ? define_read_only(primary.name, alias, 0) : define(primary.name, alias, 0, 0);
        r.on_read = [this, shared](uint32_t) { return Peripheral::bus_read(shared, 4); };
        r.steady_until = [this, shared](Picoseconds from) { return steady_until(shared, 4, from); };
        if (!primary.read_only) {
            r.on_write = [this, shared](uint32_t, uint32_t, uint32_t written) {
                Peripheral::bus_write(shared, 4, written);
            };
        }
    }
}

// While a switch is pending the lower of the two values counts, as either may be in force. Going
// from 3 to 1 counts as 1 at once; going from 3 to 5 counts as 3 until the switch is done.
uint32_t FlashInterface::latency_in_effect() const
{
    return state_.latency_written ? std::min(latency(), *state_.latency_written) : latency();
}

void FlashInterface::on_reset()
{
    // An operation cut short by the reset leaves the bytes as they were.
    board_.clock().cancel(state_.latency_event);
    board_.clock().cancel(state_.option_event);
    // The pending events must be cancelled before the state is cleared, because their handles are
    // lost with it and a late event would find an empty job queue.
    for (const BankState& bank : state_.banks) {
        board_.clock().cancel(bank.job_event);
    }
    // Queued jobs, half-filled buffers and key progress all go. The option bytes are kept outside
    // this state and survive the reset.
    state_ = {};
    show_option_bytes();
    if (boot0_ && (options_.boot >> BOOT_ADD1_SHIFT) == SYSTEM_MEMORY_BOOT) {
        board_.report_once("FLASH boot from system memory",
                           "BOOT0 high: the core boots from BOOT_ADD1 0x1FF00000, the chip's system boot loader, "
                           "which this board does not have");
    }
    settle();
}

// The register keeps showing the applied latency until the new one takes over.
void FlashInterface::latency_written(uint32_t before, uint32_t now)
{
    const uint32_t wanted = now & ACR_LATENCY;
    poke(FLASH_ACR, (now & ~ACR_LATENCY) | (before & ACR_LATENCY));
    // Writing the applied value is a no-op only when nothing is pending; otherwise it has to
    // replace the pending switch.
    if (wanted == latency() && !state_.latency_written) {
        return;
    }
    state_.latency_written = wanted;
    // A second write during a switch replaces the first and starts the delay again, so at most one
    // switch is outstanding.
    board_.clock().cancel(state_.latency_event);
    const Picoseconds delay = cycles_to_ps(FLASH_LATENCY_SWITCH_CYCLES, board_.clocks().hclk_hz);
    state_.latency_event = board_.clock().schedule_at(board_.now() + delay, [this] { latency_applied(); });
    // A lowered latency counts from now on, so the check cannot wait for the switch to finish.
    check_wait_states();
}

void FlashInterface::latency_applied()
{
    state_.latency_event = 0;
    // The pending value must be read before it is reset in the next step. The other ACR bits are
    // left as they are.
    poke(FLASH_ACR, (peek(FLASH_ACR) & ~ACR_LATENCY) | *state_.latency_written);
    state_.latency_written.reset();
    check_wait_states();
}

// Told when it starts to hold, and again only after it has stopped holding. Clocks already over
// the scale are the power controller's to tell; it calls this whenever the clocks or the scale
// change.
void FlashInterface::check_wait_states()
{
    constexpr const char* SHORT_OF_WAIT_STATES = "FLASH short of wait states";
    const Pwr* pwr = board_.find<Pwr>();
    if (pwr == nullptr) {
        return;
    }
    const VoltageScale& scale = pwr->scale_in_effect();
    const ClockFrequencies& c = board_.clocks();
    const uint32_t needed = flash_wait_states_needed(scale, c.hclk_hz);
    // Rearming lets the same message be reported again after the condition has gone away and come
    // back. With an AXI clock of 100 MHz at VOS1, 3 wait states are enough and 2 are reported.
    if (pwr->clocks_over_scale() || latency_in_effect() >= needed) {
        board_.rearm(SHORT_OF_WAIT_STATES);
        return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "flash LATENCY %u too few for the %g MHz AXI clock at %s (needs %u)",
                  latency_in_effect(), static_cast<double>(c.hclk_hz) / static_cast<double>(MHZ), scale.name, needed);
    board_.report_once(SHORT_OF_WAIT_STATES, line);
}

// --- the banks ---------------------------------------------------------------------------------

// A key out of its sequence is a bus error, and the register stays locked until the next reset.
void FlashInterface::key_written(unsigned bank, uint32_t offset, uint32_t value)
{
    // The steps go from first to second to unlocked. Any other value, or a key repeated while
    // already unlocked, ends in refused, which no later key can leave.
    BankState& b = state_.banks.at(bank);
    if (b.key == KeyStep::first && value == FLASH_KEY1) {
        b.key = KeyStep::second;
        return;
    }
    if (b.key == KeyStep::second && value == FLASH_KEY2) {
        b.key = KeyStep::unlocked;
        poke(bank_register(bank, FLASH_CR), peek(bank_register(bank, FLASH_CR)) & ~FLASH_CR_LOCK);
        return;
    }
    b.key = KeyStep::refused;
    poke(bank_register(bank, FLASH_CR), peek(bank_register(bank, FLASH_CR)) | FLASH_CR_LOCK);
    fault(offset, true, 4,
          std::string("KEYR") + BANK_NAME[bank] + " " + hex(value) + " is out of the key sequence: CR" +
              BANK_NAME[bank] + " locked until reset");
}

void FlashInterface::control_written(unsigned bank, uint32_t before, uint32_t now)
{
    const uint32_t cr = bank_register(bank, FLASH_CR);
    // The test uses the value from before the write, because the register already holds the new
    // one: a write that clears LOCK directly would otherwise unlock the bank without its keys.
    if ((before & FLASH_CR_LOCK) != 0) {
        poke(cr, before);
        board_.report_once(std::string("FLASH CR") + BANK_NAME[bank] + " locked",
                           std::string("FLASH CR") + BANK_NAME[bank] + " written while locked: ignored (" + hex(now) +
                               " written)");
        return;
    }
    BankState& b = state_.banks.at(bank);
    // Setting LOCK makes the key sequence available again, unlike a wrong key. It also marks the
    // end of an update: if a job has finished since the last lock, the callback is told once here.
    if ((now & FLASH_CR_LOCK) != 0) {
        b.key = KeyStep::first;
        if (b.changed) {
            b.changed = false;
            settle();
        }
    }
    if ((now & FLASH_CR_FW) != 0) {
        force_write(bank);
    }
    // Only a change of START from 0 to 1 starts an erase. START stays set until the erase is done,
    // so rewriting CR meanwhile does not queue a second one.
    if ((now & FLASH_CR_START) != 0 && (before & FLASH_CR_START) == 0) {
        erase_started(bank, now);
    }
    // FW acts once and reads back as 0. The register is read afresh rather than taken from the
    // written value, since a refused erase may have cleared START just before.
    poke(cr, peek(cr) & ~FLASH_CR_FW);
}

uint32_t FlashInterface::status(unsigned bank) const
{
    const BankState& b = state_.banks.at(bank);
    uint32_t bits = 0;
    if (b.job_event != 0) {
        bits |= FLASH_SR_BSY;
    }
    // A running job stays at the front of the queue until it is done, so QW is set together with
    // BSY even when nothing waits behind it.
    if (!b.jobs.empty()) {
        bits |= FLASH_SR_QW;
    }
    if (b.buffer.word) {
        bits |= FLASH_SR_WBNE;
    }
    return bits;
}

void FlashInterface::flag(unsigned bank, uint32_t error)
{
    const uint32_t sr = bank_register(bank, FLASH_SR);
    // Flags add up: an error stays visible through later successful jobs until it is cleared
    // through CCR.
    poke(sr, peek(sr) | error);
}

// A store to the flash memory: the write buffer takes it while PG is set, one flash word at a time.
void FlashInterface::stored(uint32_t offset, unsigned width, uint32_t value)
{
    const unsigned bank = offset / FLASH_BANK_BYTES;
    // Without PG the store is dropped and only flagged; the write buffer stays as it was.
    if ((peek(bank_register(bank, FLASH_CR)) & FLASH_CR_PG) == 0) {
        flag(bank, FLASH_SR_PGSERR);
        return;
    }
    WriteBuffer& buffer = state_.banks.at(bank).buffer;
    const uint32_t word = offset & ~(FLASH_WORD_BYTES - 1U);
    if (buffer.word && *buffer.word != word) {
        // A store to another flash word before this one is complete: the buffer is lost.
        flag(bank, FLASH_SR_INCERR);
        buffer = {};
        return;
    }
    const unsigned first = offset - word;
    // One bit per byte touched: a 4-byte store at offset 0x104 belongs to flash word 0x100, starts
    // at byte 4 and gives lanes 0x00F0. Four such stores side by side fill the mask to 0xFFFF.
    const auto lanes = static_cast<uint16_t>(((1U << width) - 1U) << first);
    // Storing to a byte that is already in the buffer is refused whole; the bytes collected so far
    // stay and the word can still be completed.
    if ((buffer.filled & lanes) != 0) {
        flag(bank, FLASH_SR_STRBERR);
        return;
    }
    buffer.word = word;
    buffer.filled |= lanes;
    for (unsigned i = 0; i < width; ++i) {
        // Little-endian, as the core stores it: the lowest byte of the value goes to the lowest
        // address.
        buffer.bytes.at(first + i) = static_cast<uint8_t>(value >> (8U * i));
    }
    if (buffer.filled == ALL_BYTES) {
        force_write(bank);
    }
}

// The bytes never written keep their erased value.
void FlashInterface::force_write(unsigned bank)
{
    WriteBuffer& buffer = state_.banks.at(bank).buffer;
    // FW with an empty buffer does nothing and raises no flag.
    if (!buffer.word) {
        return;
    }
    Job job{JobKind::program, *buffer.word, {}};
    for (unsigned i = 0; i < FLASH_WORD_BYTES; ++i) {
        // With only the first four bytes stored, the mask is 0x000F: bytes 0 to 3 come from the
        // buffer and the other twelve are filled in.
        job.bytes.at(i) = ((buffer.filled >> i) & 1U) != 0 ? buffer.bytes.at(i) : FLASH_ERASED;
    }
    // The job has its own copy, so the buffer is freed here for the next flash word. It is emptied
    // before the protection check, which means a refused word is dropped, not kept for another
    // try.
    buffer = {};
    if (protected_sector(bank, (job.offset % FLASH_BANK_BYTES) / FLASH_SECTOR_BYTES)) {
        flag(bank, FLASH_SR_WRPERR);
        return;
    }
    queue(bank, job);
}

void FlashInterface::erase_started(unsigned bank, uint32_t control)
{
    const uint32_t cr = bank_register(bank, FLASH_CR);
    const bool sector = (control & FLASH_CR_SER) != 0;
    const bool whole_bank = (control & FLASH_CR_BER) != 0;
    // One erase at a time, and not with a flash word half written.
    if (sector == whole_bank || state_.banks.at(bank).buffer.word) {
        flag(bank, FLASH_SR_PGSERR);
        // A refused erase has to clear START itself, because no job will end and do it; otherwise
        // the next attempt would show no change from 0 to 1.
        poke(cr, peek(cr) & ~FLASH_CR_START);
        return;
    }
    const unsigned ssn = (control >> FLASH_CR_SSN_SHIFT) & FLASH_CR_SSN_MASK;
    bool refused = false;
    for (unsigned s = 0; s < FLASH_SECTORS_PER_BANK; ++s) {
        // A sector erase looks at its own sector only, whereas one protected sector is enough to
        // refuse the erase of the whole bank.
        refused = refused || ((whole_bank || s == ssn) && protected_sector(bank, s));
    }
    if (refused) {
        flag(bank, FLASH_SR_WRPERR);
        poke(cr, peek(cr) & ~FLASH_CR_START);
        return;
    }
    // Job offsets count from the start of the whole flash, so bank 2 begins one bank size further
    // on. A bank erase ignores the sector number.
    const uint32_t offset = bank * FLASH_BANK_BYTES + (whole_bank ? 0 : ssn * FLASH_SECTOR_BYTES);
    queue(bank, Job{whole_bank ? JobKind::erase_bank : JobKind::erase_sector, offset, {}});
}

bool FlashInterface::protected_sector(unsigned bank, unsigned sector) const
{
    // A protection bit of 0 means protected, and each bit covers four sectors: sectors 4 to 7
    // depend on bit 1.
    return ((options_.wpsn.at(bank) >> (sector / SECTORS_PER_PROTECTION_GROUP)) & 1U) == 0;
}

void FlashInterface::queue(unsigned bank, const Job& job)
{
    state_.banks.at(bank).jobs.push_back(job);
    start_next_job(bank);
}

void FlashInterface::start_next_job(unsigned bank)
{
    BankState& b = state_.banks.at(bank);
    // Both queueing and the end of a job call this, so it must do nothing while a job runs. That
    // keeps each bank's jobs in order, while the two banks work independently.
    if (b.job_event != 0 || b.jobs.empty()) {
        return;
    }
    const JobKind kind = b.jobs.front().kind;
    const Picoseconds takes = kind == JobKind::program        ? FLASH_WORD_PROGRAM_TIME
                              : kind == JobKind::erase_sector ? FLASH_SECTOR_ERASE_TIME
                                                              : FLASH_BANK_ERASE_TIME;
    b.job_ends = board_.now() + takes;
    b.job_event = board_.clock().schedule_at(b.job_ends, [this, bank] { job_done(bank); });
}

void FlashInterface::job_done(unsigned bank)
{
    BankState& b = state_.banks.at(bank);
    // The job is copied because removing it from the queue would leave a reference dangling.
    const Job job = b.jobs.front();
    b.jobs.pop_front();
    // Must be cleared before the next job is started, or the bank would still count as busy and
    // its queue would stop.
    b.job_event = 0;
    b.changed = true;
    switch (job.kind) {
    case JobKind::program:
        // A flash word carries its ECC: one that is not erased cannot be programmed again.
        if (!memory_.erased(job.offset, FLASH_WORD_BYTES)) {
            flag(bank, FLASH_SR_OPERR);
            // The failed word sets no EOP and leaves the memory alone, but the jobs behind it
            // still run.
            start_next_job(bank);
            return;
        }
        memory_.program(job.offset, job.bytes);
        break;
    case JobKind::erase_sector:
        memory_.erase(job.offset, FLASH_SECTOR_BYTES);
        break;
    case JobKind::erase_bank:
        memory_.erase(job.offset, FLASH_BANK_BYTES);
        break;
    }
    if (job.kind != JobKind::program) {
        const uint32_t cr = bank_register(bank, FLASH_CR);
        poke(cr, peek(cr) & ~FLASH_CR_START);
    }
    flag(bank, FLASH_SR_EOP);
    start_next_job(bank);
}

// --- the option bytes ----------------------------------------------------------------------------

void FlashInterface::option_key_written(uint32_t value)
{
    // The same sequence as a bank's, with its own keys and its own progress: unlocking the option
    // bytes unlocks neither bank.
    if (state_.option_key == KeyStep::first && value == FLASH_OPTKEY1) {
        state_.option_key = KeyStep::second;
        return;
    }
    if (state_.option_key == KeyStep::second && value == FLASH_OPTKEY2) {
        state_.option_key = KeyStep::unlocked;
        poke(FLASH_OPTCR, peek(FLASH_OPTCR) & ~FLASH_OPTCR_OPTLOCK);
        return;
    }
    state_.option_key = KeyStep::refused;
    poke(FLASH_OPTCR, peek(FLASH_OPTCR) | FLASH_OPTCR_OPTLOCK);
    fault(FLASH_OPTKEYR, true, 4, "OPTKEYR " + hex(value) + " is out of the key sequence: OPTCR locked until reset");
}

void FlashInterface::option_control_written(uint32_t before, uint32_t now)
{
    if ((before & FLASH_OPTCR_OPTLOCK) != 0) {
        guard_option_register(FLASH_OPTCR, before);
        return;
    }
    if ((now & FLASH_OPTCR_OPTLOCK) != 0) {
        state_.option_key = KeyStep::first;
    }
    if ((now & FLASH_OPTCR_MER) != 0 && (before & FLASH_OPTCR_MER) == 0) {
        mass_erase_requested();
    }
    // As with START, only a change from 0 to 1 counts, so writing OPTCR again during programming
    // does not restart the timer.
    if ((now & FLASH_OPTCR_OPTSTART) == 0 || (before & FLASH_OPTCR_OPTSTART) != 0) {
        return;
    }
    // The option bytes cannot change while a bank is at work.
    const bool busy = std::any_of(state_.banks.begin(), state_.banks.end(),
                                  [](const BankState& b) { return !b.jobs.empty() || b.buffer.word; });
    // A half-filled write buffer counts as work too. The request is dropped, not delayed: software
    // has to clear the error and set OPTSTART again.
    if (busy) {
        state_.option_change_error = true;
        poke(FLASH_OPTCR, peek(FLASH_OPTCR) & ~FLASH_OPTCR_OPTSTART);
        return;
    }
    state_.option_ends = board_.now() + FLASH_OPTION_PROGRAM_TIME;
    state_.option_event = board_.clock().schedule_at(state_.option_ends, [this] { option_programmed(); });
}

// Both banks at once, each as a bank erase of its own (QW, BSY and EOP in each bank's SR); both
// control registers must be unlocked. MER reads back 0 once the erases are queued.
void FlashInterface::mass_erase_requested()
{
    poke(FLASH_OPTCR, peek(FLASH_OPTCR) & ~FLASH_OPTCR_MER);
    // Both locks are checked before either erase is queued, so a locked second bank cannot leave
    // the first one erased alone.
    for (unsigned bank = 0; bank < FLASH_BANKS; ++bank) {
        if ((peek(bank_register(bank, FLASH_CR)) & FLASH_CR_LOCK) != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "FLASH OPTCR MER with CR%s locked: no mass erase", BANK_NAME[bank]);
            board_.report_once("FLASH MER locked", line);
            return;
        }
    }
    for (unsigned bank = 0; bank < FLASH_BANKS; ++bank) {
        erase_started(bank, FLASH_CR_BER);
    }
}

void FlashInterface::option_programmed()
{
    state_.option_event = 0;
    // The values are taken from the _PRG registers when the programming time is over. Status bits
    // outside the user mask keep their old value.
    OptionBytes programmed{(options_.optsr & ~OPTSR_USER) | (peek(FLASH_OPTSR_PRG) & OPTSR_USER),
                           peek(FLASH_BOOT_PRGR),
                           {peek(bank_register(0, FLASH_WPSN_PRG)), peek(bank_register(1, FLASH_WPSN_PRG))}};
    const uint32_t rdp = (programmed.optsr >> RDP_SHIFT) & RDP_MASK;
    if (rdp != RDP_LEVEL_0) {
        char line[112];
        std::snprintf(line, sizeof line,
                      "FLASH RDP 0x%02X programmed: this board keeps it but does not enforce read-out protection", rdp);
        board_.report_once("FLASH RDP not enforced", line);
    }
    // Leaving read-out protection level 1 for level 0 erases the whole flash first.
    const uint32_t rdp_before = (options_.optsr >> RDP_SHIFT) & RDP_MASK;
    // Any value other than 0xAA and 0xCC counts as level 1. Going from 0x55 to 0xAA erases
    // everything, from 0xAA to 0xAA nothing. The comparison needs the old bytes, so it comes
    // before they are replaced.
    if (rdp == RDP_LEVEL_0 && rdp_before != RDP_LEVEL_0 && rdp_before != RDP_LEVEL_2) {
        memory_.erase(0, memory_.size());
    }
    options_ = programmed;
    poke(FLASH_OPTCR, peek(FLASH_OPTCR) & ~FLASH_OPTCR_OPTSTART);
    show_option_bytes();
    settle();
}

// The _CUR registers show the option bytes; the _PRG ones start from them.
void FlashInterface::show_option_bytes()
{
    poke(FLASH_OPTSR_CUR, options_.optsr);
    // The _PRG copy starts from the current values, so software may change one field and program
    // the rest unchanged.
    poke(FLASH_OPTSR_PRG, options_.optsr & OPTSR_USER);
    poke(FLASH_BOOT_CURR, options_.boot);
    poke(FLASH_BOOT_PRGR, options_.boot);
    for (unsigned bank = 0; bank < FLASH_BANKS; ++bank) {
        poke(bank_register(bank, FLASH_WPSN_CUR), options_.wpsn.at(bank));
        poke(bank_register(bank, FLASH_WPSN_PRG), options_.wpsn.at(bank));
    }
}

// The option registers take writes only while OPTCR is unlocked.
void FlashInterface::guard_option_register(uint32_t offset, uint32_t before)
{
    // OPTCR is excepted because its own write may just have cleared OPTLOCK in the register; its
    // caller has already found it locked by the earlier value.
    if ((peek(FLASH_OPTCR) & FLASH_OPTCR_OPTLOCK) == 0 && offset != FLASH_OPTCR) {
        return;
    }
    const uint32_t written = peek(offset);
    poke(offset, before);
    // The old value is back in place by now. A write that would have changed nothing is not worth
    // a report.
    if (written == before) {
        return;
    }
    const std::string& name = register_at(offset)->name;
    board_.report_once("FLASH " + name + " locked", "FLASH " + name +
                                                        " written while the option bytes are locked: ignored (" +
                                                        hex(written) + " written)");
}

void FlashInterface::set_option_bytes(const OptionBytes& options)
{
    // Takes effect at once, without keys, programming time or a call to the settled callback.
    options_ = options;
    show_option_bytes();
}

uint32_t FlashInterface::boot_address() const
{
    // Each half holds the upper 16 bits of an address. With 0x1FF00800, BOOT0 low gives 0x08000000
    // and BOOT0 high gives 0x1FF00000.
    const uint32_t add = boot0_ ? options_.boot >> BOOT_ADD1_SHIFT : options_.boot & BOOT_ADD_MASK;
    return add << BOOT_ADDRESS_SHIFT;
}

Picoseconds FlashInterface::busy_until() const
{
    // 0 means idle. Only running work counts: jobs waiting in a queue have no end time yet, so a
    // caller has to ask again after this moment.
    Picoseconds until = state_.option_event != 0 ? state_.option_ends : 0;
    for (const BankState& b : state_.banks) {
        if (b.job_event != 0) {
            until = std::max(until, b.job_ends);
        }
    }
    return until;
}

void FlashInterface::settle()
{
    // The callback is optional. It is called after a reset, after new option bytes, and when a
    // bank is locked following finished jobs.
    if (settled_) {
        settled_();
    }
}

}  // namespace vboard
