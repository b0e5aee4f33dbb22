// The boot loader: the first code the core runs from flash. It copies the explorer's image from
// its payload in flash to AXI SRAM, where the image is linked to run, checks it and starts it at
// its reset handler with the stack pointer from its vector table, as a debugger's load does.
//
// It runs with the core as the reset leaves it (HSI at 64 MHz, the flash's reset wait states,
// caches and MPU off, VTOR = BOOT_ADD0 << 16 = 0x08000000) and changes nothing of that the image's
// start-up relies on. What it touches, all of it: general-purpose registers, lr, MSP and the
// flags; its own stack, a few words below the top of DTCM (the image's start-up initialises DTCM
// afresh); AXI SRAM from 0x24000000 for the padded payload; and, only when it gives up, PRIMASK.
// No peripheral register and no register of the core's system area is read or written, so VTOR
// still holds the loader's table when the image starts (a fault before the image sets its own
// lands in boot_fault), and the clock tree, caches and MPU are as the reset left them.
#include <cstdint>

#include "firmware/board/memory_map.hpp"
#include "firmware/bootloader/boot_map.hpp"
#include "firmware/bootloader/payload_check.hpp"

extern "C" {

// Where a debugger finds a loader that would not start the image: r0 holds the BootFailure.
// Interrupts stay masked: nothing but a reset or a debugger ends it.
[[gnu::naked, noreturn]] void boot_image_invalid(boot::BootFailure /*why*/)
{
    asm volatile(
        "cpsid i\n"
        "1: b 1b\n");
}

// Every exception of the loader's table: a fault of the loader's own, or of the image before
// its start-up has set VTOR to the image's table.
[[gnu::naked, noreturn]] void boot_fault() { asm volatile("1: b 1b\n"); }

// MSP and PC from words 0 and 1 of the table at `vector_table` (word 1 carries the Thumb bit),
// in one sequence: nothing may use the stack once MSP holds the image's.
[[gnu::naked, noreturn]] void start_image(uint32_t /*vector_table*/)
{
    asm volatile(
        // The copy reaches RAM, and no instruction was fetched before it did.
        "dsb\n"
        "isb\n"
        "ldr r1, [r0]\n"
        "ldr r2, [r0, #4]\n"
        "msr msp, r1\n"
        "bx r2\n");
}

}  // extern "C"

namespace boot {

namespace {

// Aligned 64-bit loads and stores only: AXI SRAM's ECC is computed per 64-bit word, and a
// narrower store would first read a word that was never written.
void copy_image(uint32_t words)
{
    uint32_t from = IMAGE_AT;
    uint32_t to = board::memory::IMAGE;
    const uint32_t end = from + words * PAD;
    asm volatile(
        "1: ldrd r2, r3, [%[from]], #8\n"
        "strd r2, r3, [%[to]], #8\n"
        "cmp %[from], %[end]\n"
        "bne 1b\n"
        : [from] "+r"(from), [to] "+r"(to)
        : [end] "r"(end)
        : "r2", "r3", "cc", "memory");
}

// The reset vector (a plain symbol name, for the debugger and the linker script's entry).
extern "C" [[noreturn]] void boot_reset()
{
    const auto& header = *reinterpret_cast<const PayloadHeader*>(PAYLOAD);
    BootFailure failure = check_header(header);
    if (failure == BootFailure::none) {
        copy_image(padded(header.length) / PAD);
        failure = check_copy(header, reinterpret_cast<const uint8_t*>(board::memory::IMAGE), board::memory::IMAGE);
    }
    if (failure != BootFailure::none) {
        boot_image_invalid(failure);
    }
    start_image(board::memory::VECTOR_TABLE);
}

using Handler = void (*)();

constexpr std::size_t SYSTEM_WORDS = 16;  // the stack pointer and the core's 15 exceptions
// Reserved entries of the core's part of the table.
constexpr bool reserved(std::size_t word) { return (word >= 7 && word <= 10) || word == 13; }

struct VectorTable {
    uint32_t initial_stack_pointer;
    Handler handlers[SYSTEM_WORDS - 1];
};

constexpr VectorTable vector_table()
{
    VectorTable table{BOOT_MAP_STACK_TOP, {}};
    table.handlers[0] = boot_reset;
    for (std::size_t word = 2; word < SYSTEM_WORDS; ++word) {
        table.handlers[word - 1] = reserved(word) ? nullptr : boot_fault;
    }
    return table;
}

}  // namespace

// Placed first in flash by the linker script; no interrupt is enabled at reset, so the core's
// own entries are all the loader can take.
[[gnu::section(".vectors"), gnu::used]] constinit const VectorTable boot_vector_table = vector_table();

}  // namespace boot
