#include "vboard/cortex_m7/scb.hpp"

#include <cstdio>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/data_cache.hpp"
#include "vboard/cortex_m7/cache.hpp"

namespace vboard {

namespace {

constexpr uint32_t CPUID_CORTEX_M7_R1P2 = 0x411FC272;

// Rules told once until reset.
constexpr const char* DCACHE_NOT_INVALIDATED = "SCB CCR DC before invalidation";
constexpr const char* ICACHE_NOT_INVALIDATED = "SCB CCR IC before invalidation";

// The system exceptions ICSR sets and clears pending, each by a bit of its own.
struct IcsrPendBits {
    uint32_t set;
    uint32_t clear;
    unsigned exception;
};
constexpr IcsrPendBits ICSR_PEND_BITS[] = {
    {1U << 26, 1U << 25, EXCEPTION_SYSTICK},  // PENDSTSET, PENDSTCLR
    {1U << 28, 1U << 27, EXCEPTION_PENDSV},   // PENDSVSET, PENDSVCLR
};

constexpr unsigned FIRST_CONFIGURABLE = 4;  // MemManage; SHPR1 byte 0
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint32_t BYTE = 0xFF;

// The low seven bits stay 0, which keeps the table on a 128-byte boundary: a write of 0x240012C4
// is held as 0x24001280.
constexpr uint32_t VTOR_WRITABLE = 0xFFFFFF80;

// Reads show VECTKEYSTAT; a write takes effect only with VECTKEY.
constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA050000;
constexpr uint32_t AIRCR_VECTKEY = 0x05FA;
constexpr unsigned AIRCR_KEY_SHIFT = 16;
constexpr uint32_t AIRCR_PRIGROUP = 0x7U << 8;
constexpr uint32_t AIRCR_SYSRESETREQ = 1U << 2;

constexpr uint32_t CCR_NONBASETHRDENA = 1U << 0;
constexpr uint32_t CCR_USERSETMPEND = 1U << 1;
constexpr uint32_t CCR_UNALIGN_TRP = 1U << 3;
constexpr uint32_t CCR_DIV_0_TRP = 1U << 4;
constexpr uint32_t CCR_BFHFNMIGN = 1U << 8;
constexpr uint32_t CCR_STKALIGN = 1U << 9;
constexpr uint32_t CCR_BP = 1U << 18;
// STKALIGN and BP set from reset; caches off.
constexpr uint32_t CCR_RESET = CCR_STKALIGN | CCR_BP;
constexpr uint32_t CCR_WRITABLE = SCB_CCR_IC | SCB_CCR_DC | CCR_BP | CCR_NONBASETHRDENA | CCR_USERSETMPEND |
                                  CCR_UNALIGN_TRP | CCR_DIV_0_TRP | CCR_BFHFNMIGN | CCR_STKALIGN;

// Four implemented priority bits per byte; only the bytes of existing handlers.
constexpr uint32_t SHPR1_WRITABLE = 0x00F0F0F0;  // MemManage, BusFault, UsageFault
constexpr uint32_t SHPR2_WRITABLE = 0xF0000000;  // SVCall
constexpr uint32_t SHPR3_WRITABLE = 0xF0F000F0;  // SysTick, PendSV, DebugMonitor
constexpr uint32_t SHCSR_WRITABLE = 0x0007FFFF;
constexpr uint32_t CPACR_WRITABLE = 0x00F00000;  // CP10, CP11

constexpr uint32_t CLIDR_L1_SEPARATE = 0x09000003;
constexpr uint32_t CTR_CORTEX_M7 = 0x8303C003;
// 16 KiB each with 32-byte lines: the data cache is 4-way (128 sets), the instruction cache
// 2-way (256 sets).
constexpr uint32_t CCSIDR_DATA = 0xF00FE019;         // WT, WB, RA, WA; 128 sets, 4 ways, 8 words
constexpr uint32_t CCSIDR_INSTRUCTION = 0x201FE009;  // RA; 256 sets, 2 ways, 8 words
constexpr uint32_t CSSELR_IND = 1U << 0;
constexpr uint32_t CSSELR_WRITABLE = 0xF;

}  // namespace

Scb::Scb(Board& board, Placement at) : Peripheral("SCB", at), board_(board)
{
    define_read_only("CPUID", SCB_CPUID, CPUID_CORTEX_M7_R1P2);
    Register& icsr = define("ICSR", SCB_ICSR, 0, 0);
    icsr.on_read = [this](uint32_t) {
        uint32_t shown = 0;
        for (const IcsrPendBits& bits : ICSR_PEND_BITS) {
            shown |= board_.exception_pending(bits.exception) ? bits.set : 0U;
        }
        return shown;
    };
    icsr.on_write = [this](uint32_t, uint32_t, uint32_t written) {
        for (const IcsrPendBits& bits : ICSR_PEND_BITS) {
            if ((written & bits.clear) != 0) {
                board_.clear_exception(bits.exception);
            }
            if ((written & bits.set) != 0) {
                board_.pend_exception(bits.exception);
            }
        }
    };
    define("VTOR", SCB_VTOR, 0, VTOR_WRITABLE);
    define("AIRCR", SCB_AIRCR, AIRCR_VECTKEYSTAT, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        if ((written >> AIRCR_KEY_SHIFT) != AIRCR_VECTKEY) {
            // Without the key the chip ignores the write: no priority grouping, no reset.
            char line[96];
            std::snprintf(line, sizeof line, "SCB AIRCR written without the key 0x05FA: ignored (0x%08X written)",
                          written);
            board_.report_once("SCB AIRCR without key", line);
            return;
        }
        const uint32_t grouping_before = peek(SCB_AIRCR);
        poke(SCB_AIRCR, AIRCR_VECTKEYSTAT | (written & AIRCR_PRIGROUP));
        if (peek(SCB_AIRCR) != grouping_before) {
            board_.exception_priorities_changed();
        }
        if ((written & AIRCR_SYSRESETREQ) != 0) {
            board_.request_reset();
        }
    };
    define("SCR", SCB_SCR, 0, 0x16);
    define("CCR", SCB_CCR, CCR_RESET, CCR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        caches_switched(before, now);
    };
    auto priorities_changed = [this](uint32_t before, uint32_t now, uint32_t) {
        if (before != now) {
            board_.exception_priorities_changed();
        }
    };
    define("SHPR1", SCB_SHPR1, 0, SHPR1_WRITABLE, W_ANY).on_write = priorities_changed;
    define("SHPR2", SCB_SHPR2, 0, SHPR2_WRITABLE, W_ANY).on_write = priorities_changed;
    define("SHPR3", SCB_SHPR3, 0, SHPR3_WRITABLE, W_ANY).on_write = priorities_changed;
    define("SHCSR", SCB_SHCSR, 0, SHCSR_WRITABLE);
    define("CFSR", SCB_CFSR, 0, 0);
    define("HFSR", SCB_HFSR, 0, 0);
    define_read_only("CLIDR", SCB_CLIDR, CLIDR_L1_SEPARATE);
    define_read_only("CTR", SCB_CTR, CTR_CORTEX_M7);
    define_read_only("CCSIDR", SCB_CCSIDR, 0).on_read = [this](uint32_t) {
        return (peek(SCB_CSSELR) & CSSELR_IND) != 0 ? CCSIDR_INSTRUCTION : CCSIDR_DATA;
    };
    define("CSSELR", SCB_CSSELR, 0, CSSELR_WRITABLE);
    define("CPACR", SCB_CPACR, 0, CPACR_WRITABLE);
}

uint32_t Scb::handler_priority(unsigned exception) const
{
    const unsigned byte = exception - FIRST_CONFIGURABLE;
    return (peek(SCB_SHPR1 + 4U * (byte / 4U)) >> (BITS_PER_BYTE * (byte % 4U))) & BYTE;
}

// The caches' contents are undefined after reset: a cache switched on before every line of it was
// invalidated serves and writes back whatever its lines held.
void Scb::caches_switched(uint32_t before, uint32_t now)
{
    const bool dcache_on = (now & SCB_CCR_DC) != 0;
    const bool dcache_rising = dcache_on && (before & SCB_CCR_DC) == 0;
    // The || skips data_cache_invalidated unless DC rises, so rewriting CCR with DC already on, or
    // switching it off, reports nothing and passes true. From the reset value 0x00040200, a write
    // of 0x00050200 is such a rise.
    board_.data_cache().switched(dcache_on, !dcache_rising || data_cache_invalidated());
    if ((now & SCB_CCR_IC) != 0 && (before & SCB_CCR_IC) == 0) {
        instruction_cache_checked();
    }
}

bool Scb::data_cache_invalidated()
{
    const CacheMaintenance* maintenance = board_.find<CacheMaintenance>();
    // Without a CacheMaintenance model on the board nothing can be counted, and the cache passes
    // as invalidated.
    const unsigned left = maintenance != nullptr ? maintenance->data_lines_not_invalidated() : 0U;
    if (left != 0) {
        char line[128];
        std::snprintf(
            line, sizeof line,
            "SCB CCR: DC set with %u of %u data-cache lines not invalidated since reset: the cache holds garbage", left,
            DCACHE_SETS * DCACHE_WAYS);
        board_.report_once(DCACHE_NOT_INVALIDATED, line);
    }
    // The result depends on the count alone, so a later rise with lines left still returns false
    // even when the report is no longer repeated.
    return left == 0;
}

void Scb::instruction_cache_checked()
{
    // Unlike the data cache check this one only reports: no result goes back to the caller, and a
    // board without the model stays silent.
    const CacheMaintenance* maintenance = board_.find<CacheMaintenance>();
    if (maintenance != nullptr && !maintenance->instruction_cache_invalidated()) {
        board_.report_once(ICACHE_NOT_INVALIDATED,
                           "SCB CCR: IC set with no ICIALLU since reset: the instruction cache holds garbage");
    }
}

}  // namespace vboard
