#include "vboard/bus/board.hpp"

#include <cstdio>
#include <stdexcept>

#include "vboard/peripherals/adc.hpp"
#include "vboard/cortex_m7/cache.hpp"
#include "vboard/peripherals/dac.hpp"
#include "vboard/peripherals/dbgmcu.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/fmc.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/cortex_m7/mpu.hpp"
#include "vboard/cortex_m7/nvic.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/off_chip/panel.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/peripherals/rcc.hpp"
#include "vboard/peripherals/rng.hpp"
#include "vboard/cortex_m7/scb.hpp"
#include "vboard/peripherals/spi.hpp"
#include "vboard/peripherals/syscfg.hpp"
#include "vboard/cortex_m7/systick.hpp"

namespace vboard {

namespace {

// The clock-enable bits of the blocks whose bus interface the RCC gates. RCC, PWR, the flash
// interface, DBGMCU and the core's system area are always clocked.
constexpr ClockEnable GPIOA_CLOCK{"AHB4ENR", RCC_AHB4ENR, 0};
constexpr ClockEnable GPIOB_CLOCK{"AHB4ENR", RCC_AHB4ENR, 1};
constexpr ClockEnable GPIOC_CLOCK{"AHB4ENR", RCC_AHB4ENR, 2};
constexpr ClockEnable GPIOD_CLOCK{"AHB4ENR", RCC_AHB4ENR, 3};
constexpr ClockEnable GPIOE_CLOCK{"AHB4ENR", RCC_AHB4ENR, 4};
constexpr ClockEnable SYSCFG_CLOCK{"APB4ENR", RCC_APB4ENR, 1};
constexpr ClockEnable DAC2_CLOCK{"APB4ENR", RCC_APB4ENR, 13};
constexpr ClockEnable LTDC_CLOCK{"APB3ENR", RCC_APB3ENR, 3};
constexpr ClockEnable SPI2_CLOCK{"APB1LENR", RCC_APB1LENR, 14};
constexpr ClockEnable DAC1_CLOCK{"APB1LENR", RCC_APB1LENR, 29};
constexpr ClockEnable RNG_CLOCK{"AHB2ENR", RCC_AHB2ENR, 6};
constexpr ClockEnable ADC12_CLOCK{"AHB1ENR", RCC_AHB1ENR, 5};  // ADC1, ADC2 and their common block
constexpr ClockEnable FMC_CLOCK{"AHB3ENR", RCC_AHB3ENR, 12};

}  // namespace

Board::Board()
{
    // The peripheral models of the chip; each claims its block of the address space. The RCC
    // comes first: the gated blocks follow its enable registers.
    add(std::make_unique<Rcc>(*this));
    auto tell = [this](const std::string& line) { report(line); };
    add(std::make_unique<GpioPort>('A', GPIOA_BASE), GPIOA_CLOCK).report_to(tell);
    add(std::make_unique<GpioPort>('B', GPIOB_BASE), GPIOB_CLOCK).report_to(tell);
    add(std::make_unique<GpioPort>('C', GPIOC_BASE), GPIOC_CLOCK).report_to(tell);
    add(std::make_unique<GpioPort>('D', GPIOD_BASE), GPIOD_CLOCK).report_to(tell);
    add(std::make_unique<GpioPort>('E', GPIOE_BASE), GPIOE_CLOCK).report_to(tell);
    add(std::make_unique<Rng>(*this), RNG_CLOCK);
    add(std::make_unique<SysTick>(*this));
    add(std::make_unique<Pwr>(*this));
    add(std::make_unique<FlashInterface>(*this));
    add(std::make_unique<Fmc>(), FMC_CLOCK);
    add(std::make_unique<Syscfg>(), SYSCFG_CLOCK);
    add(std::make_unique<Nvic>());
    add(std::make_unique<Scb>(*this));
    add(std::make_unique<Adc>("ADC1", ADC1_BASE), ADC12_CLOCK);
    add(std::make_unique<Adc>("ADC2", ADC2_BASE), ADC12_CLOCK);
    add(std::make_unique<AdcCommon>(), ADC12_CLOCK);
    add(std::make_unique<Dbgmcu>());
    add(std::make_unique<Ltdc>(*this), LTDC_CLOCK);
    add(std::make_unique<Spi>(*this), SPI2_CLOCK);
    add(std::make_unique<Dac>("DAC1", DAC1_BASE, 2), DAC1_CLOCK);
    add(std::make_unique<Dac>("DAC2", DAC2_BASE, 1), DAC2_CLOCK);
    add(std::make_unique<CacheMaintenance>(*this));
    add(std::make_unique<Mpu>());
    for (const ButtonWire& button : BUTTON_WIRES) {
        get_port(button.port).wire(button.pin);
    }
    // The panel listens to the models above.
    panel_ = std::make_unique<Panel>(*this);
}

Board::~Board() = default;

GpioPort& Board::get_port(uint32_t base)
{
    auto* port = dynamic_cast<GpioPort*>(model_at(base));
    if (port == nullptr) {
        throw std::logic_error("the board has no GPIO port there");
    }
    return *port;
}

void Board::attach(std::unique_ptr<Peripheral> model)
{
    const uint32_t base = model->base();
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
    by_base_[base] = model.get();
    models_.push_back(std::move(model));
}

void Board::gate(Peripheral& model, const ClockEnable& enable)
{
    if (rcc_ == nullptr) {
        rcc_ = model_at(RCC_BASE);
        if (rcc_ == nullptr) {
            throw std::logic_error(model.name() + " is gated by a clock but the board has no RCC");
        }
    }
    model.gate_clock(enable, rcc_->stored(enable.enr_offset));
}

// On the chip an access to a block without its clock does nothing; the board says so once per
// block, since a missing enable is otherwise only visible in the order of the trace.
bool Board::unclocked(Peripheral& model, uint32_t address, bool write)
{
    if (!clock_gating_ || model.clock_on()) {
        return false;
    }
    if (!model.unclocked_access_reported) {
        model.unclocked_access_reported = true;
        const ClockEnable& enable = model.clock_enable();
        char where[64];
        std::snprintf(where, sizeof where, " bit %u clear): %s 0x%08X", enable.bit, write ? "write" : "read", address);
        report(model.name() + " accessed while its clock is off (RCC " + enable.enr_name + where);
    }
    return true;
}

Peripheral* Board::model_at(uint32_t address)
{
    auto it = by_base_.upper_bound(address);
    if (it == by_base_.begin()) {
        return nullptr;
    }
    --it;
    Peripheral* p = it->second;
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
        value = unclocked(*p, address, false) ? 0 : p->bus_read(address - p->base(), width);
    } else {
        throw BusFault(address, false, width, "no peripheral or memory at this address");
    }
    trace_.record(Access{AccessKind::read, static_cast<uint8_t>(width), address, value, clock_.now()});
    return value;
}

Peripheral* Board::clocked_model_at(uint32_t address)
{
    Peripheral* p = model_at(address);
    return p != nullptr && (!p->gated() || p->clock_on()) ? p : nullptr;
}

Picoseconds Board::read_steady_until(uint32_t address, unsigned width, Picoseconds from)
{
    Peripheral* p = clocked_model_at(address);
    return p != nullptr ? p->steady_until(address - p->base(), width, from) : 0;
}

bool Board::read_never_changes(uint32_t address, unsigned width)
{
    if (clock_.has_board_events() || pending_ != 0) {
        return false;
    }
    Peripheral* p = clocked_model_at(address);
    if (p == nullptr) {
        return false;
    }
    const Register* r = p->register_at(address - p->base());
    return r != nullptr && !r->follows_off_chip && p->steady_until(address - p->base(), width, now()) == STEADY_FOREVER;
}

std::string Board::register_name(uint32_t address)
{
    Peripheral* p = model_at(address);
    const Register* r = p != nullptr ? p->register_at(address - p->base()) : nullptr;
    return r != nullptr ? p->name() + " " + r->name : std::string();
}

std::optional<uint32_t> Board::read_shows_at(uint32_t address, unsigned width, Picoseconds at)
{
    Peripheral* p = clocked_model_at(address);
    return p != nullptr ? p->shows_at(address - p->base(), width, at) : std::nullopt;
}

void Board::write(uint32_t address, unsigned width, uint32_t value)
{
    trace_.record(Access{AccessKind::write, static_cast<uint8_t>(width), address, value, clock_.now()});
    if (axi_sram_.contains(address, width)) {
        axi_sram_.store(address, width, value);
    } else if (dtcm_.contains(address, width)) {
        dtcm_.store(address, width, value);
    } else if (Peripheral* p = model_at(address)) {
        if (!unclocked(*p, address, true)) {
            p->bus_write(address - p->base(), width, value);
        }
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
    clocks_ = Clocks{};
    // The chip's reset lets go of every line the panel watches: the panel starts over first, so
    // that it sees the lines let go as at power-on, not as a fault.
    panel_->power_on();
    for (auto& m : models_) {
        m->reset();
        m->unclocked_access_reported = false;
    }
    data_cache_.reset();
    clocks_changed();
    pending_ = 0;
    primask_ = false;
    reset_requested_ = false;
    ++resets_;
}

void Board::clocks_changed()
{
    for (const auto& listener : clock_listeners_) {
        listener();
    }
}

void Board::report(const std::string& line)
{
    reports_.push_back(line);
    if (report_listener_) {
        report_listener_(line);
    }
}

}  // namespace vboard
