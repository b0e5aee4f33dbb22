// The embedded flash interface: the access control register with its wait states, and the
// programming side of both banks and of the option bytes.
//
// - ACR: a new LATENCY takes a few AXI clock cycles to apply and reads back only then; the
//   voltage scale in effect decides how many wait states the AXI clock needs.
// - Each bank's CR is locked at reset. KEYR takes 0x45670123 then 0xCDEF89AB; any other write
//   to it is a bus error, and the bank's CR then stays locked until the next reset.
// - With PG set, stores to the bank fill the write buffer, one flash word (16 bytes) at a time;
//   a full buffer (or FW) queues the word for programming: QW while it waits or is programmed,
//   BSY while it is, EOP when it is done. Erase: SER with SSN, or BER, then START.
// - The error flags (WRPERR, PGSERR, STRBERR, INCERR, OPERR) stay set until CCR clears them. A
//   flash word that is not erased is not programmed again (OPERR): its ECC is written once.
// - The option bytes have their own lock (OPTKEYR: 0x08192A3B then 0x4C5D6E7F). OPTSTART
//   programs the _PRG registers into the option bytes (OPT_BUSY meanwhile); the _CUR registers
//   show them once done, and OPTCHANGEERR tells a change that could not be made. Read-out
//   protection is kept but not enforced; going back from level 1 to level 0 erases the flash.
//   MER erases both banks, each as its bank erase.
// - Write protection: WPSN, one bit per group of four sectors of a bank, 0 = protected.
// - The boot pin BOOT0 picks BOOT_ADD0 (low) or BOOT_ADD1 (high) as the boot address.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;
class FlashMemory;

constexpr uint32_t FLASH_ACR = 0x00;
constexpr uint32_t FLASH_KEYR = 0x04;
constexpr uint32_t FLASH_OPTKEYR = 0x08;
constexpr uint32_t FLASH_CR = 0x0C;
constexpr uint32_t FLASH_SR = 0x10;
constexpr uint32_t FLASH_CCR = 0x14;
constexpr uint32_t FLASH_OPTCR = 0x18;
constexpr uint32_t FLASH_OPTSR_CUR = 0x1C;
constexpr uint32_t FLASH_OPTSR_PRG = 0x20;
constexpr uint32_t FLASH_OPTCCR = 0x24;
constexpr uint32_t FLASH_PRAR_CUR = 0x28;
constexpr uint32_t FLASH_PRAR_PRG = 0x2C;
constexpr uint32_t FLASH_SCAR_CUR = 0x30;
constexpr uint32_t FLASH_SCAR_PRG = 0x34;
constexpr uint32_t FLASH_WPSN_CUR = 0x38;
constexpr uint32_t FLASH_WPSN_PRG = 0x3C;
constexpr uint32_t FLASH_BOOT_CURR = 0x40;
constexpr uint32_t FLASH_BOOT_PRGR = 0x44;
constexpr uint32_t FLASH_CRCCR = 0x50;
constexpr uint32_t FLASH_CRCSADDR = 0x54;
constexpr uint32_t FLASH_CRCEADDR = 0x58;
constexpr uint32_t FLASH_CRCDATAR = 0x5C;
constexpr uint32_t FLASH_FAR = 0x60;
// Bank 2's own registers sit at the same offsets past this one; the shared ones (ACR, the option
// registers, CRCDATAR) answer there too.
constexpr uint32_t FLASH_BANK2_REGISTERS = 0x100;

constexpr uint32_t FLASH_KEY1 = 0x45670123;
constexpr uint32_t FLASH_KEY2 = 0xCDEF89AB;
constexpr uint32_t FLASH_OPTKEY1 = 0x08192A3B;
constexpr uint32_t FLASH_OPTKEY2 = 0x4C5D6E7F;

constexpr uint32_t FLASH_CR_LOCK = 1U << 0;
constexpr uint32_t FLASH_CR_PG = 1U << 1;
constexpr uint32_t FLASH_CR_SER = 1U << 2;
constexpr uint32_t FLASH_CR_BER = 1U << 3;
constexpr uint32_t FLASH_CR_FW = 1U << 4;
constexpr uint32_t FLASH_CR_START = 1U << 5;
constexpr unsigned FLASH_CR_SSN_SHIFT = 6;
constexpr uint32_t FLASH_CR_SSN_MASK = 0x7F;

constexpr uint32_t FLASH_SR_BSY = 1U << 0;
constexpr uint32_t FLASH_SR_WBNE = 1U << 1;
constexpr uint32_t FLASH_SR_QW = 1U << 2;
constexpr uint32_t FLASH_SR_EOP = 1U << 16;
constexpr uint32_t FLASH_SR_WRPERR = 1U << 17;
constexpr uint32_t FLASH_SR_PGSERR = 1U << 18;
constexpr uint32_t FLASH_SR_STRBERR = 1U << 19;
constexpr uint32_t FLASH_SR_INCERR = 1U << 21;
constexpr uint32_t FLASH_SR_OPERR = 1U << 22;

constexpr uint32_t FLASH_OPTCR_OPTLOCK = 1U << 0;
constexpr uint32_t FLASH_OPTCR_OPTSTART = 1U << 1;
constexpr uint32_t FLASH_OPTCR_MER = 1U << 4;
constexpr uint32_t FLASH_OPTSR_OPT_BUSY = 1U << 0;
constexpr uint32_t FLASH_OPTSR_OPTCHANGEERR = 1U << 30;
constexpr uint32_t FLASH_OPTCCR_CLR_OPTCHANGEERR = 1U << 30;

// AXI clock cycles from a LATENCY write to the new value reading back.
constexpr uint64_t FLASH_LATENCY_SWITCH_CYCLES = 4;

// Programming and erase times, the order of the device's typical figures: a flash word in tens
// of microseconds, a sector in milliseconds.
constexpr Picoseconds FLASH_WORD_PROGRAM_TIME = 25 * PS_PER_US;
constexpr Picoseconds FLASH_SECTOR_ERASE_TIME = 2 * PS_PER_MS;
constexpr Picoseconds FLASH_BANK_ERASE_TIME = 200 * PS_PER_MS;
constexpr Picoseconds FLASH_OPTION_PROGRAM_TIME = 5 * PS_PER_MS;

// The option bytes the interface keeps, as their _CUR registers show them.
struct OptionBytes {
    uint32_t optsr = 0;
    uint32_t boot = 0;  // BOOT_ADD1 in bits 31:16, BOOT_ADD0 in bits 15:0
    std::array<uint32_t, 2> wpsn{};
    bool operator==(const OptionBytes&) const = default;
};

// As the chip leaves the factory: boot from flash, nothing protected, read-out protection off.
constexpr OptionBytes FACTORY_OPTION_BYTES{0x0006AAD0, 0x1FF00800, {0xFFFFFFFF, 0xFFFFFFFF}};
// The development board, set up to boot from AXI SRAM (BOOT_ADD0 = 0x2400), where a debugger
// loads the image.
constexpr OptionBytes RAM_BOOT_OPTION_BYTES{0x0006AAD0, 0x1FF02400, {0xFFFFFFFF, 0xFFFFFFFF}};

class FlashInterface : public Peripheral {
public:
    FlashInterface(Board& board, Placement at);
    // The wait states the interface applies, as LATENCY reads back.
    [[nodiscard]] uint32_t latency() const { return peek(FLASH_ACR) & 0xFU; }
    // The fewer of the applied and a newly written latency: during a change the interface may
    // run with either.
    [[nodiscard]] uint32_t latency_in_effect() const;
    // Holds the latency to what the AXI clock needs at the voltage scale in effect; one line when
    // it falls short.
    void check_wait_states();

    // The option bytes, kept across resets and, by whoever keeps the board, across runs.
    [[nodiscard]] const OptionBytes& option_bytes() const { return options_; }
    void set_option_bytes(const OptionBytes& options);
    // The boot pin: low on the board.
    void set_boot0(bool high) { boot0_ = high; }
    // Where the core boots: BOOT_ADD0 or BOOT_ADD1, by BOOT0, in bits 31:16.
    [[nodiscard]] uint32_t boot_address() const;
    // Told when what a board keeps has changed and settled: a bank locked again after a change,
    // the option bytes programmed, a reset.
    void on_settled(std::function<void()> listener) { settled_ = std::move(listener); }

    // When the operation under way ends (0: none), for a debugger that waits on it.
    [[nodiscard]] Picoseconds busy_until() const override;

private:
    enum class KeyStep : uint8_t { first, second, unlocked, refused };
    enum class JobKind : uint8_t { program, erase_sector, erase_bank };
    struct Job {
        JobKind kind;
        uint32_t offset;  // in the flash memory
        std::array<uint8_t, 16> bytes;
    };
    struct WriteBuffer {
        std::optional<uint32_t> word;  // the flash word's offset
        std::array<uint8_t, 16> bytes{};
        uint16_t filled = 0;  // one bit per byte
    };
    struct BankState {
        KeyStep key = KeyStep::first;
        WriteBuffer buffer;
        std::deque<Job> jobs;  // the front one is under way while `job_event` is set
        VirtualClock::EventId job_event = 0;
        Picoseconds job_ends = 0;
        bool changed = false;  // programmed or erased since it was last locked
    };
    // What the interface does beside its registers; one assignment resets it.
    struct State {
        std::optional<uint32_t> latency_written;
        VirtualClock::EventId latency_event = 0;
        std::array<BankState, 2> banks;
        KeyStep option_key = KeyStep::first;
        VirtualClock::EventId option_event = 0;
        Picoseconds option_ends = 0;
        bool option_change_error = false;
    };

    void define_bank(unsigned bank);
    void define_options();
    void define_shared_aliases();
    void on_reset() override;
    void latency_written(uint32_t before, uint32_t now);
    void latency_applied();

    void key_written(unsigned bank, uint32_t offset, uint32_t value);
    void control_written(unsigned bank, uint32_t before, uint32_t now);
    [[nodiscard]] uint32_t status(unsigned bank) const;
    void flag(unsigned bank, uint32_t error);
    void stored(uint32_t offset, unsigned width, uint32_t value);
    void force_write(unsigned bank);
    void erase_started(unsigned bank, uint32_t control);
    [[nodiscard]] bool protected_sector(unsigned bank, unsigned sector) const;
    void queue(unsigned bank, const Job& job);
    void start_next_job(unsigned bank);
    void job_done(unsigned bank);

    void option_key_written(uint32_t value);
    void option_control_written(uint32_t before, uint32_t now);
    void mass_erase_requested();
    void option_programmed();
    void show_option_bytes();
    void guard_option_register(uint32_t offset, uint32_t before);

    [[nodiscard]] uint32_t bank_register(unsigned bank, uint32_t offset) const
    {
        return bank * FLASH_BANK2_REGISTERS + offset;
    }
    void settle();

    Board& board_;
    FlashMemory& memory_;
    State state_;
    OptionBytes options_;
    bool boot0_ = false;
    std::function<void()> settled_;
};

}  // namespace vboard
