/*
 * Decides whether a polling pass can repeat forever, and finds by experiment which bits it waits
 * for. The two predicates judge the recorded accesses alone. find_stall then replays the pass in a
 * second Unicorn engine, which is fed the recorded reads in order with one bit toggled per run.
 * Each replay starts from a fresh copy of the live core's registers and RAM, so the live core
 * itself is only read. stall_line turns the result into text.
 */
#include "emu/idle/stall.hpp"

#include <unicorn/unicorn.h>

#include <array>
#include <cstring>

#include "emu/core/arm.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/bus/stall.hpp"
#include "vboard/machine/address_map.hpp"

namespace emu {

namespace {

constexpr uint32_t BUS_BASE = 0x40000000;
constexpr uint64_t BUS_SIZE = 0xC0000000;  // the peripherals and the core's system area up to the top

// The program counter is absent because uc_emu_start takes the start address itself.
constexpr std::array<std::pair<Reg, int>, 17> COPIED_REGISTERS{{
    {Reg::r0, UC_ARM_REG_R0},
    {Reg::r1, UC_ARM_REG_R1},
    {Reg::r2, UC_ARM_REG_R2},
    {Reg::r3, UC_ARM_REG_R3},
    {Reg::r4, UC_ARM_REG_R4},
    {Reg::r5, UC_ARM_REG_R5},
    {Reg::r6, UC_ARM_REG_R6},
    {Reg::r7, UC_ARM_REG_R7},
    {Reg::r8, UC_ARM_REG_R8},
    {Reg::r9, UC_ARM_REG_R9},
    {Reg::r10, UC_ARM_REG_R10},
    {Reg::r11, UC_ARM_REG_R11},
    {Reg::r12, UC_ARM_REG_R12},
    {Reg::sp, UC_ARM_REG_SP},
    {Reg::lr, UC_ARM_REG_LR},
    {Reg::xpsr, UC_ARM_REG_XPSR},
    {Reg::primask, UC_ARM_REG_PRIMASK},
}};

// A copy of the core and its RAM that runs a pass with one read changed, and stops where the
// pass does anything the loop did not (a write, another read).
struct Sandbox {
    uc_engine* uc = nullptr;
    std::vector<uint8_t> axi_sram;
    std::vector<uint8_t> dtcm;
    const std::vector<BusAccess>* reads = nullptr;
    std::size_t next = 0;
    // An index equal to the number of reads matches none of them, which gives a run with nothing
    // changed.
    std::size_t changed = 0;  // the read that shows `flip` toggled
    uint32_t flip = 0;
    bool left = false;

    Sandbox() = default;
    ~Sandbox()
    {
        // The RAM vectors are destroyed after this body, so the engine is closed while the memory
        // it maps still exists.
        if (uc != nullptr) {
            uc_close(uc);
        }
    }
    // The engine holds pointers to this object and to its RAM buffers, and closing it must happen
    // once, so the object stays where it is.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
};

void leave(Sandbox& box)
{
    box.left = true;
    uc_emu_stop(box.uc);
}

uint64_t sandbox_read(uc_engine*, uint64_t offset, unsigned size, void* user)
{
    auto& box = *static_cast<Sandbox*>(user);
    const std::vector<BusAccess>& reads = *box.reads;
    // The pass must repeat the recorded reads in order, with the same address and width; one read
    // more than recorded also counts as leaving. `offset` counts from BUS_BASE.
    if (box.next >= reads.size() || reads[box.next].address != BUS_BASE + offset || reads[box.next].width != size) {
        leave(box);
        return 0;
    }
    const uint64_t value = reads[box.next].value ^ (box.next == box.changed ? box.flip : 0U);
    ++box.next;
    return value;
}

void sandbox_write(uc_engine*, uint64_t, unsigned, uint64_t, void* user) { leave(*static_cast<Sandbox*>(user)); }

bool open_sandbox(Sandbox& box, vboard::Board& board)
{
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &box.uc) != UC_ERR_OK) {
        box.uc = nullptr;
        return false;
    }
    // Sized before mapping and not resized afterwards: the engine works on these buffers in place,
    // and a reallocation would leave it with freed memory.
    box.axi_sram.resize(vboard::AXI_SRAM_SIZE);
    box.dtcm.resize(vboard::DTCM_SIZE);
    // The CPU model comes first because Unicorn refuses to change it once the first mapping has
    // initialised the engine. The last two checks let comes_back copy from the board's RAM without
    // testing for null.
    return uc_ctl_set_cpu_model(box.uc, UC_CPU_ARM_CORTEX_M7) == UC_ERR_OK &&
           uc_mem_map_ptr(box.uc, vboard::AXI_SRAM_BASE, vboard::AXI_SRAM_SIZE, UC_PROT_ALL, box.axi_sram.data()) ==
               UC_ERR_OK &&
           uc_mem_map_ptr(box.uc, vboard::DTCM_BASE, vboard::DTCM_SIZE, UC_PROT_ALL, box.dtcm.data()) == UC_ERR_OK &&
           uc_mmio_map(box.uc, BUS_BASE, BUS_SIZE, sandbox_read, &box, sandbox_write, &box) == UC_ERR_OK &&
           board.memory(vboard::AXI_SRAM_BASE, vboard::AXI_SRAM_SIZE) != nullptr &&
           board.memory(vboard::DTCM_BASE, vboard::DTCM_SIZE) != nullptr;
}

// Whether the pass, with read `index` showing `flip` toggled, comes back to the loop's head.
bool comes_back(Sandbox& box, const Core& core, vboard::Board& board, uint32_t head, uint64_t instructions,
                std::size_t index, uint32_t flip)
{
    // Copied again for each run, since the run before may have stored to RAM.
    std::memcpy(box.axi_sram.data(), board.memory(vboard::AXI_SRAM_BASE, vboard::AXI_SRAM_SIZE), box.axi_sram.size());
    std::memcpy(box.dtcm.data(), board.memory(vboard::DTCM_BASE, vboard::DTCM_SIZE), box.dtcm.size());
    for (const auto& [reg, id] : COPIED_REGISTERS) {
        const uint32_t value = core.get(reg);
        uc_reg_write(box.uc, id, &value);
    }
    box.next = 0;
    box.changed = index;
    box.flip = flip;
    box.left = false;
    // The instruction count ends the run, so a changed path that would reach the head sooner or
    // later than the recorded pass does not count as coming back.
    const uc_err err = uc_emu_start(box.uc, head | THUMB_BIT, 0, 0, instructions);
    uint32_t pc = 0;
    uc_reg_read(box.uc, UC_ARM_REG_PC, &pc);
    return err == UC_ERR_OK && !box.left && (pc & ~THUMB_BIT) == head;
}

}  // namespace

bool pass_never_ends(vboard::Board& board, const std::vector<BusAccess>& accesses)
{
    if (accesses.empty()) {
        return false;
    }
    for (const BusAccess& a : accesses) {
        // One write, or one read that may change, is enough to keep the loop from being a stall.
        // Doublewords are left out because find_stall flips bits through a 32-bit mask.
        if (a.write || a.width == DOUBLEWORD || !board.read_never_changes(a.address, a.width)) {
            return false;
        }
    }
    return true;
}

bool masked_pass_never_ends(const Core& core, const std::vector<BusAccess>& accesses)
{
    return accesses.empty() && core.get(Reg::primask) != 0;
}

Stall find_stall(const Core& core, vboard::Board& board, uint32_t head, uint64_t instructions,
                 const std::vector<BusAccess>& accesses)
{
    // The first read is the answer when no deciding bit is found, so `accesses` must not be empty;
    // pass_never_ends returning true guarantees that.
    Stall stall{head, accesses.front().address, 0};
    Sandbox box;
    box.reads = &accesses;
    // A trial run with no bit flipped: if even that does not return to the head, the copy does not
    // reproduce the loop and flips would prove nothing.
    if (!open_sandbox(box, board) || !comes_back(box, core, board, head, instructions, accesses.size(), 0)) {
        return stall;
    }
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        uint32_t bits = 0;
        for (unsigned b = 0; b < accesses[i].width * 8U; ++b) {
            // For a loop that spins until bit 5 of a word is set, only b = 5 fails to come back,
            // so `bits` ends as 0x20.
            if (!comes_back(box, core, board, head, instructions, i, 1U << b)) {
                bits |= 1U << b;
            }
        }
        // The first read with a deciding bit is reported; later reads are not tried.
        if (bits != 0) {
            return Stall{head, accesses[i].address, bits};
        }
    }
    return stall;
}

std::string stall_line(vboard::Board& board, const Stall& stall)
{
    if (stall.masked) {
        return vboard::masked_loop_line(vboard::hex(stall.at));
    }
    std::string name = board.register_name(stall.address);
    if (name.empty()) {
        name = vboard::hex(stall.address);
    }
    return vboard::stall_line(vboard::hex(stall.at), name, stall.bits);
}

}  // namespace emu
