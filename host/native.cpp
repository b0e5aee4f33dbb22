#include "host/native.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "firmware/board/reg.hpp"
#include "vboard/bus/stall.hpp"
#include "vboard/cortex_m7/exception_arbiter.hpp"

// Bounds of the firmware's RAM sections, provided by the linker for sections named like
// identifiers; weak, so that a program without firmware variables still links.
extern "C" {
extern uint8_t __start_mandel_bss[] __attribute__((weak));
extern uint8_t __stop_mandel_bss[] __attribute__((weak));
extern uint8_t __start_mandel_data[] __attribute__((weak));
extern uint8_t __stop_mandel_data[] __attribute__((weak));
}

namespace host {

namespace {

vboard::Board* the_board = nullptr;
std::array<ExceptionHandler, vboard::EXCEPTION_NUMBER_LIMIT> handlers{};

std::size_t area_size(const uint8_t* start, const uint8_t* end)
{
    return (start != nullptr && end != nullptr) ? static_cast<std::size_t>(end - start) : 0U;
}

// The initial values of the firmware's initialised variables, copied during static
// initialisation: before any firmware code can have changed them.
const std::vector<uint8_t> data_image(__start_mandel_data,
                                      __start_mandel_data + area_size(__start_mandel_data, __stop_mandel_data));

// As the core does at the boundary after an instruction, with the masks the firmware set
// (natively there is no BASEPRI). An exception without a handler here stays pending. A handler
// runs to its end before the firmware goes on, unless one of higher priority preempts it.
void take_exceptions()
{
    vboard::Board& b = *the_board;
    if (b.pending_exceptions().none()) {
        return;
    }
    vboard::ExceptionArbiter& arbiter = b.exceptions();
    const std::optional<unsigned> number = arbiter.next(vboard::CoreMasks{b.primask(), 0});
    const ExceptionHandler handler = number ? handlers.at(*number) : nullptr;
    if (handler == nullptr) {
        return;
    }
    arbiter.take(*number);
    // The handler may be left by an unwind (a fault, the end of a run): it must not stay active.
    struct HandlerActive {
        vboard::ExceptionArbiter& arbiter;
        ~HandlerActive() { arbiter.leave(); }
    } active{arbiter};
    handler();
}

}  // namespace

void bind(vboard::Board* board) { the_board = board; }

vboard::Board& board()
{
    if (the_board == nullptr) {
        throw std::logic_error("the firmware touched the hardware with no virtual board bound");
    }
    return *the_board;
}

bool bound() { return the_board != nullptr; }

void set_exception_handler(unsigned number, ExceptionHandler handler) { handlers.at(number) = handler; }

void step(vboard::Picoseconds duration)
{
    vboard::Board& b = board();
    b.clock().advance(duration);
    if (b.reset_requested()) {
        throw ResetUnwind{};
    }
    take_exceptions();
}

void restore_firmware_ram()
{
    const auto areas = reg::ram_areas();
    // A program linked without initialised (or zeroed) variables has empty areas with no address:
    // memset and memcpy may not be handed a null pointer, even for no bytes.
    if (const std::size_t zeroed = area_size(areas.zero_start, areas.zero_end); zeroed != 0) {
        std::memset(areas.zero_start, 0, zeroed);
    }
    if (const std::size_t initialised = area_size(areas.data_start, areas.data_end); initialised != 0) {
        std::memcpy(areas.data_start, areas.data_image, initialised);
    }
}

}  // namespace host

namespace reg {

namespace {

uint32_t bus_read(uint32_t address, unsigned width)
{
    const uint32_t value = host::board().read(address, width);
    host::step(host::REGISTER_ACCESS_STEP);
    return value;
}

void bus_write(uint32_t address, unsigned width, uint32_t value)
{
    host::board().write(address, width, value);
    host::step(host::REGISTER_ACCESS_STEP);
}

void core(vboard::AccessKind kind, uint32_t value = 0)
{
    host::board().core_operation(kind, value);
    host::step(host::REGISTER_ACCESS_STEP);
}

}  // namespace

namespace untyped {
uint32_t read32(uint32_t address) { return bus_read(address, 4); }
uint16_t read16(uint32_t address) { return static_cast<uint16_t>(bus_read(address, 2)); }
uint8_t read8(uint32_t address) { return static_cast<uint8_t>(bus_read(address, 1)); }
void write32(uint32_t address, uint32_t value) { bus_write(address, 4, value); }
void write16(uint32_t address, uint16_t value) { bus_write(address, 2, value); }
void write8(uint32_t address, uint8_t value) { bus_write(address, 1, value); }
}  // namespace untyped

void dsb() { core(vboard::AccessKind::barrier_dsb); }
void isb() { core(vboard::AccessKind::barrier_isb); }
void enable_interrupts() { core(vboard::AccessKind::interrupts_on); }
void disable_interrupts() { core(vboard::AccessKind::interrupts_off); }
void set_fpscr(uint32_t value) { core(vboard::AccessKind::fpscr_write, value); }

uint32_t load_shared(const volatile uint32_t& word)
{
    const uint32_t value = word;
    host::step(host::TICK_READ_STEP);
    return value;
}

void* memory(uint32_t address, std::size_t bytes)
{
    uint8_t* p = host::board().memory(address, bytes);
    if (p == nullptr) {
        throw vboard::BusFault(address, true, 0, "no memory for this address range");
    }
    return p;
}

RamAreas ram_areas()
{
    return RamAreas{__start_mandel_bss, __stop_mandel_bss, __start_mandel_data, __stop_mandel_data,
                    host::data_image.data()};
}

namespace untyped {

// The native way names a wait by the virtual time at which it began. Whether the read can
// change is asked before it is made: the time that passes after it may end what it waited for.
void wait_field(uint32_t address, Bits field, uint32_t value)
{
    const vboard::Picoseconds began = host::board().now();
    for (;;) {
        const bool never_changes = host::board().read_never_changes(address, 4);
        if (field.get(read32(address)) == value) {
            return;
        }
        if (never_changes) {
            throw host::Stalled{
                vboard::stall_line(vboard::format_time(began), host::board().register_name(address), field.mask())};
        }
    }
}

}  // namespace untyped

void wait_for_reset()
{
    for (;;) {
        if (!host::board().reset_requested()) {
            throw std::logic_error("the firmware waits for a reset that was never requested");
        }
        host::step(host::REGISTER_ACCESS_STEP);
    }
}

}  // namespace reg
