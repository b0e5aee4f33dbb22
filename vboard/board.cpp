/*
 * Routes bus accesses to RAM or to the peripheral model that owns the address, and keeps the
 * trace, reports and reset state around them. attach files models by base address and refuses
 * overlaps, which lets model_at find the owner with one map lookup. read and write try AXI SRAM,
 * then DTCM, then the models, and throw BusFault if nothing matches.
 */
#include "vboard/board.hpp"

#include <stdexcept>

#include "vboard/adc.hpp"
#include "vboard/cache.hpp"
#include "vboard/dac.hpp"
#include "vboard/dbgmcu.hpp"
#include "vboard/flash_interface.hpp"
#include "vboard/fmc.hpp"
#include "vboard/gpio.hpp"
#include "vboard/ltdc.hpp"
#include "vboard/mpu.hpp"
#include "vboard/nvic.hpp"
#include "vboard/panel.hpp"
#include "vboard/pwr.hpp"
#include "vboard/rcc.hpp"
#include "vboard/rng.hpp"
#include "vboard/scb.hpp"
#include "vboard/spi.hpp"
#include "vboard/syscfg.hpp"
#include "vboard/systick.hpp"

namespace vboard {

Board::Board()
{
    // The peripheral models of the chip; each claims its block of the address space.
    add(std::make_unique<GpioPort>('A', GPIOA_BASE));
    add(std::make_unique<GpioPort>('B', GPIOB_BASE));
    add(std::make_unique<GpioPort>('C', GPIOC_BASE));
    add(std::make_unique<GpioPort>('D', GPIOD_BASE));
    add(std::make_unique<GpioPort>('E', GPIOE_BASE));
    add(std::make_unique<Rng>(*this));
    add(std::make_unique<SysTick>(*this));
    add(std::make_unique<Rcc>(*this));
    add(std::make_unique<Pwr>());
    add(std::make_unique<FlashInterface>());
    add(std::make_unique<Fmc>());
    add(std::make_unique<Syscfg>());
    add(std::make_unique<Nvic>());
    add(std::make_unique<Scb>(*this));
    add(std::make_unique<Adc>("ADC1", ADC1_BASE));
    add(std::make_unique<Adc>("ADC2", ADC2_BASE));
    add(std::make_unique<AdcCommon>());
    add(std::make_unique<Dbgmcu>());
    add(std::make_unique<Ltdc>(*this));
    add(std::make_unique<Spi>(*this));
    add(std::make_unique<Dac>("DAC1", DAC1_BASE, 2));
    add(std::make_unique<Dac>("DAC2", DAC2_BASE, 1));
    add(std::make_unique<CacheMaintenance>());
    add(std::make_unique<Mpu>());
    // The panel listens to the models above.
    panel_ = std::make_unique<Panel>(*this);
}

Board::~Board() = default;

// Takes ownership of the model, or throws and leaves the board as it was. Blocks already on the
// bus do not overlap, so checking the nearest one on either side is enough.
void Board::attach(std::unique_ptr<Peripheral> model)
{
    const uint32_t base = model->base();
    // 64 bits wide, so a block that ends at the top of the address space does not wrap: 0xFFFFF000
    // + 0x1000 = 0x100000000, not 0.
    const uint64_t end = static_cast<uint64_t>(base) + model->size();
    auto next = by_base_.lower_bound(base);
    if (next != by_base_.end() && next->first < end) {
        throw std::logic_error(model->name() + " overlaps " + next->second->name());
    }
    if (next != by_base_.begin()) {
        auto previous = std::prev(next);
        if (static_cast<uint64_t>(previous->first) + previous->second->size() > base) {
            throw std::logic_error(model->name() + " overlaps " + previous->second->name());
        }
    }
    // The map borrows the pointer that models_ owns; it is taken before the move empties model.
    by_base_[base] = model.get();
    models_.push_back(std::move(model));
}

Peripheral* Board::model_at(uint32_t address)
{
    // Finds the first block that starts above the address, so the one before it is the sole
    // candidate. With none before it, the address lies below all blocks.
    auto it = by_base_.upper_bound(address);
    if (it == by_base_.begin()) {
        return nullptr;
    }
    --it;
    Peripheral* p = it->second;
    // The address is at or above the base here, so the subtraction cannot wrap. An address in the
    // gap behind the block gives null.
    return address - p->base() < p->size() ? p : nullptr;
}

uint8_t* Board::memory(uint32_t address, std::size_t bytes)
{
    if (axi_sram_.contains(address, bytes)) {
        return axi_sram_.at(address);
    }
    if (dtcm_.contains(address, bytes)) {
        return dtcm_.at(address);
    }
    return nullptr;
}

uint32_t Board::read(uint32_t address, unsigned width)
{
    uint32_t value = 0;
    if (axi_sram_.contains(address, width)) {
        value = axi_sram_.load(address, width);
    } else if (dtcm_.contains(address, width)) {
        value = dtcm_.load(address, width);
    } else if (Peripheral* p = model_at(address)) {
        value = p->bus_read(address - p->base(), width);
    } else {
        throw BusFault(address, false, width, "no peripheral or memory at this address");
    }
    // Recorded after the access, since the value is known only then; a read that throws leaves no
    // entry.
    trace_.record(Access{AccessKind::read, static_cast<uint8_t>(width), address, value, clock_.now()});
    return value;
}

void Board::write(uint32_t address, unsigned width, uint32_t value)
{
    // Recorded before the access, so a faulting write is in the trace too, ahead of whatever is
    // recorded while a model handles it.
    trace_.record(Access{AccessKind::write, static_cast<uint8_t>(width), address, value, clock_.now()});
    if (axi_sram_.contains(address, width)) {
        axi_sram_.store(address, width, value);
    } else if (dtcm_.contains(address, width)) {
        dtcm_.store(address, width, value);
    } else if (Peripheral* p = model_at(address)) {
        p->bus_write(address - p->base(), width, value);
    } else {
        throw BusFault(address, true, width, "no peripheral or memory at this address");
    }
}

void Board::core_operation(AccessKind kind, uint32_t value)
{
    if (kind == AccessKind::interrupts_on) {
        primask_ = false;
    } else if (kind == AccessKind::interrupts_off) {
        primask_ = true;
    }
    trace_.record(Access{kind, 0, 0, value, clock_.now()});
}

void Board::reset()
{
    // Defaults go in before the models reset, and the listeners are called after, so they see the
    // clocks as the resets left them.
    clocks_ = Clocks{};
    for (auto& m : models_) {
        m->reset();
    }
    // The chip's reset lets go of every line the panel watches; it starts over.
    panel_->power_on();
    clocks_changed();
    // Cleared after the models and listeners have run, which drops exceptions they may pend on the
    // way.
    pending_ = 0;
    primask_ = false;
    reset_requested_ = false;
    ++resets_;
}

void Board::clocks_changed()
{
    for (auto& listener : clock_listeners_) {
        listener();
    }
}

void Board::report(const std::string& line)
{
    // Stored first, so a listener that looks at reports finds the line there.
    reports_.push_back(line);
    if (report_listener_) {
        report_listener_(line);
    }
}

}  // namespace vboard
