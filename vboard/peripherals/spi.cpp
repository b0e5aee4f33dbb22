#include "vboard/peripherals/spi.hpp"

#include "vboard/bus/board.hpp"
#include "vboard/peripherals/gpio.hpp"

namespace vboard {

namespace {

// Each rule is told once until the chip or the block is reset.
constexpr const char* MODE_FAULT = "SPI2 mode fault";
constexpr const char* IGNORED_START = "SPI2 start while disabled";

constexpr uint32_t CR1_WRITABLE = 0x0001FF01;
constexpr uint32_t CFG1_RESET = 0x00070007;  // CRCSIZE 7, DSIZE 7
constexpr uint32_t CFG1_WRITABLE = 0xF0DFC3FF;
constexpr uint32_t CFG2_WRITABLE = 0xF7FE80FF;
constexpr uint32_t CRCPOLY_RESET = 0x00000107;
constexpr uint32_t I2SCFGR_WRITABLE = 0x03FF3FBF;
constexpr uint32_t DSIZE_MASK = 0x1F;
constexpr uint32_t FTHLV_SHIFT = 5;
constexpr uint32_t FTHLV_MASK = 0xF;
constexpr uint32_t MBR_SHIFT = 28;
constexpr uint32_t MBR_MASK = 0x7;
constexpr std::size_t FIFO_BYTES = 16;
constexpr unsigned BITS_PER_BYTE = 8;

uint32_t reverse_bits(uint32_t value, unsigned bits)
{
    uint32_t out = 0;
    for (unsigned i = 0; i < bits; ++i) {
        out |= ((value >> i) & 1U) << (bits - 1U - i);
    }
    return out;
}

}  // namespace

Spi::Spi(Board& board, Placement at) : Peripheral("SPI2", at), board_(board)
{
    define("CR1", SPI_CR1, 0, CR1_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        // A master whose own slave select is active sees another master on the bus: mode fault.
        // Until MODF is cleared, SPE cannot be set again.
        if ((now & SPI_CR1_SPE) != 0 && (state_.mode_fault || slave_select_active())) {
            mode_fault();
            now = peek(SPI_CR1);
        }
        if ((now & SPI_CR1_SPE) == 0) {
            if ((before & SPI_CR1_SPE) != 0) {
                stop();
            }
            if ((now & ~before & SPI_CR1_CSTART) != 0) {
                board_.report_once(IGNORED_START,
                                   "SPI2 CR1: CSTART set while SPE is clear: ignored, no transfer starts");
            }
            poke(SPI_CR1, now & ~SPI_CR1_CSTART);  // a transfer starts only on an enabled block
            return;
        }
        // With TSIZE 0 the transfer never ends: CSTART stays set and frames go out as they come.
        if ((now & SPI_CR1_CSTART) != 0 && !state_.shifting) {
            start_next_frame();
        }
    };
    define("CR2", SPI_CR2, 0);
    // The configuration is write-protected while the block is enabled.
    auto protected_while_enabled = [this](uint32_t offset) {
        return [this, offset](uint32_t before, uint32_t, uint32_t) {
            if ((peek(SPI_CR1) & SPI_CR1_SPE) != 0) {
                poke(offset, before);
            }
        };
    };
    define("CFG1", SPI_CFG1, CFG1_RESET, CFG1_WRITABLE).on_write = protected_while_enabled(SPI_CFG1);
    define("CFG2", SPI_CFG2, 0, CFG2_WRITABLE).on_write = protected_while_enabled(SPI_CFG2);
    define("IER", SPI_IER, 0, 0x000003FF);
    define_read_only("SR", SPI_SR, SPI_SR_TXC | SPI_SR_TXP).on_read = [this](uint32_t) { return status(); };
    // Write-only flag clears; nothing is received, so the mode fault is the only flag kept.
    define("IFCR", SPI_IFCR, 0, 0).on_write = [this](uint32_t, uint32_t, uint32_t written) {
        if ((written & SPI_IFCR_MODFC) != 0) {
            state_.mode_fault = false;
        }
    };
    define("TXDR", SPI_TXDR, 0, 0, W_ANY);
    define_read_only("RXDR", SPI_RXDR, 0);
    define("CRCPOLY", SPI_CRCPOLY, CRCPOLY_RESET);
    define_read_only("TXCRC", SPI_TXCRC, 0);
    define_read_only("RXCRC", SPI_RXCRC, 0);
    define("UDRDR", SPI_UDRDR, 0);
    define("I2SCFGR", SPI_I2SCFGR, 0, I2SCFGR_WRITABLE);
}

// TXDR accepts bytes, halfwords and words; the width is what reached the FIFO.
void Spi::bus_write(uint32_t offset, unsigned width, uint32_t value)
{
    if ((offset & ~3U) == SPI_TXDR) {
        Peripheral::bus_write(offset, width, value);
        push(value, width);
        return;
    }
    Peripheral::bus_write(offset, width, value);
}

void Spi::on_reset()
{
    stop();
    state_ = {};
    board_.rearm(MODE_FAULT);
    board_.rearm(IGNORED_START);
}

// With software slave management the internal slave select is SSI, active at SSIOP's level.
bool Spi::slave_select_active() const
{
    const uint32_t cfg2 = peek(SPI_CFG2);
    if ((cfg2 & SPI_CFG2_MASTER) == 0 || (cfg2 & SPI_CFG2_SSM) == 0) {
        return false;
    }
    const bool ssi_high = (peek(SPI_CR1) & SPI_CR1_SSI) != 0;
    const bool active_high = (cfg2 & SPI_CFG2_SSIOP) != 0;
    return ssi_high == active_high;
}

// The chip answers a mode fault by clearing SPE and MASTER: the block stops as a slave.
void Spi::mode_fault()
{
    state_.mode_fault = true;
    poke(SPI_CR1, peek(SPI_CR1) & ~(SPI_CR1_SPE | SPI_CR1_CSTART));
    poke(SPI_CFG2, peek(SPI_CFG2) & ~SPI_CFG2_MASTER);
    stop();
    board_.report_once(MODE_FAULT,
                       "SPI2: mode fault: enabled as master with software slave select (SSM) while "
                       "SSI holds it selected; SPE and MASTER cleared");
}

unsigned Spi::frame_bits() const { return (peek(SPI_CFG1) & DSIZE_MASK) + 1U; }

unsigned Spi::frame_bytes() const
{
    const unsigned bits = frame_bits();
    return bits <= BITS_PER_BYTE ? 1U : bits <= 2U * BITS_PER_BYTE ? 2U : 4U;
}

Picoseconds Spi::bit_period() const
{
    const uint64_t kernel = board_.clocks().spi2_kernel_hz;
    const uint32_t divider = 2U << ((peek(SPI_CFG1) >> MBR_SHIFT) & MBR_MASK);
    return kernel == 0 ? 0 : cycles_to_ps(divider, kernel);
}

uint32_t Spi::status() const
{
    const std::size_t packet =
        static_cast<std::size_t>(((peek(SPI_CFG1) >> FTHLV_SHIFT) & FTHLV_MASK) + 1U) * frame_bytes();
    uint32_t sr = 0;
    sr |= FIFO_BYTES - state_.fifo.size() >= packet ? SPI_SR_TXP : 0U;
    sr |= (state_.fifo.empty() && !state_.shifting) ? SPI_SR_TXC : 0U;
    sr |= state_.mode_fault ? SPI_SR_MODF : 0U;
    return sr;
}

bool Spi::chip_select_low() const
{
    auto* port = gpio_port(board_, SPI2_CHIP_SELECT_PORT);
    return port != nullptr && !port->level(SPI2_CHIP_SELECT_PIN);
}

void Spi::push(uint32_t value, unsigned width)
{
    // Data written to a disabled block, or beyond the FIFO's room, is lost.
    if ((peek(SPI_CR1) & SPI_CR1_SPE) == 0) {
        return;
    }
    for (unsigned i = 0; i < width && state_.fifo.size() < FIFO_BYTES; ++i) {
        state_.fifo.push_back(static_cast<uint8_t>(value >> (BITS_PER_BYTE * i)));
        state_.write_widths.push_back(width);
    }
    if (!state_.shifting && (peek(SPI_CR1) & SPI_CR1_CSTART) != 0) {
        start_next_frame();
    }
}

void Spi::start_next_frame()
{
    const unsigned bytes = frame_bytes();
    const Picoseconds bit = bit_period();
    if (state_.fifo.size() < bytes || bit == 0 || (peek(SPI_CFG2) & SPI_CFG2_MASTER) == 0) {
        return;
    }
    uint32_t value = 0;
    unsigned width = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(state_.fifo.front()) << (BITS_PER_BYTE * i);
        width = state_.write_widths.front();
        state_.fifo.pop_front();
        state_.write_widths.pop_front();
    }
    const unsigned bits = frame_bits();
    value &= bits >= 32U ? 0xFFFFFFFFU : ((1U << bits) - 1U);
    const uint32_t cfg2 = peek(SPI_CFG2);
    state_.shifting = true;
    state_.current.value = (cfg2 & SPI_CFG2_LSBFRST) != 0 ? reverse_bits(value, bits) : value;
    state_.current.bits = bits;
    state_.current.write_width = width;
    state_.current.clock = clock_mode();
    state_.current.chip_select_low = chip_select_low();
    state_.current.start = board_.now();
    state_.current.end = board_.now() + bit * bits;
    state_.frame_event = board_.clock().schedule_at(state_.current.end, [this] { frame_done(); });
    for (const auto& listener : start_listeners_) {
        listener(state_.current);
    }
}

SpiClockMode Spi::clock_mode() const
{
    const uint32_t cfg2 = peek(SPI_CFG2);
    return SpiClockMode{(cfg2 & SPI_CFG2_CPOL) != 0, (cfg2 & SPI_CFG2_CPHA) != 0};
}

void Spi::frame_done()
{
    state_.frame_event = 0;
    state_.shifting = false;
    // The receiver takes the frame with the chip select as it stands at the last bit.
    state_.current.chip_select_low = state_.current.chip_select_low && chip_select_low();
    sent_.push_back(state_.current);
    for (const auto& listener : listeners_) {
        listener(state_.current);
    }
    start_next_frame();
}

void Spi::stop()
{
    if (state_.shifting) {
        for (const auto& listener : cut_listeners_) {
            listener();
        }
    }
    board_.clock().cancel(state_.frame_event);
    state_.frame_event = 0;
    state_.fifo.clear();
    state_.write_widths.clear();
    state_.shifting = false;
}

}  // namespace vboard
