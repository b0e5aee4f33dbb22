// The board as this machine builds it: its memories where the address map puts them, every part
// of the machine table on the bus, the buttons wired to their pins, the panel beside the chip
// and the core's data cache in front of AXI SRAM; and the chip's reset over all of them.
#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/data_cache.hpp"
#include "vboard/cortex_m7/exception_arbiter.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/machine/machine.hpp"
#include "vboard/off_chip/buttons.hpp"
#include "vboard/off_chip/panel.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/rcc.hpp"

namespace vboard {

Board::Board()
    : axi_sram_(AXI_SRAM_BASE, AXI_SRAM_SIZE),
      dtcm_(DTCM_BASE, DTCM_SIZE),
      data_cache_(std::make_unique<DataCache>(*this))
{
    for (const MachinePart& part : machine()) {
        build(part);
    }
    for (const ButtonWire& button : BUTTON_WIRES) {
        gpio_port(*this, button.port)->wire(button.pin);
    }
    // The arbiter reads the priorities and enables of the SCB and the NVIC above.
    exceptions_ = std::make_unique<ExceptionArbiter>(*this);
    // The panel listens to the models above.
    panel_ = std::make_unique<Panel>(*this);
}

Board::~Board() = default;

// Each part claims its block of the address space; a gated one follows the RCC's enable
// register through its stored word, so the RCC must be built already.
void Board::build(const MachinePart& part)
{
    Peripheral& model = attach(part.make(*this, part.at));
    if (part.clock) {
        const Rcc* rcc = find<Rcc>();
        if (rcc == nullptr) {
            throw std::logic_error(model.name() + " is gated by a clock but the board has no RCC");
        }
        model.gate_clock(*part.clock, rcc->stored(part.clock->enr_offset));
    }
    if (part.reset) {
        reset_wiring_.push_back(ResetWiring{*part.reset, &model});
    }
    // Buttons are read through their pins: a read of one while it floats is a broken rule.
    if (auto* port = dynamic_cast<GpioPort*>(&model)) {
        port->report_to([this](const std::string& rule, const std::string& line) { report_once(rule, line); });
    }
}

void Board::reset()
{
    told_.clear();
    clocks_ = ClockFrequencies{};
    // The chip's reset lets go of every line the panel watches: the panel starts over first, so
    // that it sees the lines let go as at power-on, not as a fault.
    panel_->power_on();
    for (auto& m : models_) {
        m->reset();
    }
    data_cache_->reset();
    clocks_changed();
    pending_.reset();
    exceptions_->reset();
    primask_ = false;
    reset_requested_ = false;
    ++resets_;
}

}  // namespace vboard
