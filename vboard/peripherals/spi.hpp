// SPI2 as a transmit-only master: configuration, the transmit FIFO, frames shifted out at the
// kernel clock divided by the MBR prescaler, and the TXP/TXC/CSTART status the firmware polls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;

constexpr uint32_t SPI_CR1 = 0x00;
constexpr uint32_t SPI_CR2 = 0x04;
constexpr uint32_t SPI_CFG1 = 0x08;
constexpr uint32_t SPI_CFG2 = 0x0C;
constexpr uint32_t SPI_IER = 0x10;
constexpr uint32_t SPI_SR = 0x14;
constexpr uint32_t SPI_IFCR = 0x18;
constexpr uint32_t SPI_TXDR = 0x20;
constexpr uint32_t SPI_RXDR = 0x30;
constexpr uint32_t SPI_CRCPOLY = 0x40;
constexpr uint32_t SPI_TXCRC = 0x44;
constexpr uint32_t SPI_RXCRC = 0x48;
constexpr uint32_t SPI_UDRDR = 0x4C;
constexpr uint32_t SPI_I2SCFGR = 0x50;

constexpr uint32_t SPI_CR1_SPE = 1U << 0;
constexpr uint32_t SPI_CR1_CSTART = 1U << 9;
constexpr uint32_t SPI_CR1_SSI = 1U << 12;
constexpr uint32_t SPI_SR_TXP = 1U << 1;
constexpr uint32_t SPI_SR_MODF = 1U << 9;
constexpr uint32_t SPI_SR_TXC = 1U << 12;
constexpr uint32_t SPI_IFCR_MODFC = 1U << 9;
constexpr uint32_t SPI_CFG2_CPHA = 1U << 24;
constexpr uint32_t SPI_CFG2_CPOL = 1U << 25;
constexpr uint32_t SPI_CFG2_LSBFRST = 1U << 23;
constexpr uint32_t SPI_CFG2_MASTER = 1U << 22;
constexpr uint32_t SPI_CFG2_SSM = 1U << 26;
constexpr uint32_t SPI_CFG2_SSIOP = 1U << 28;

// The chip-select line of the panel link: PB12.
constexpr char SPI2_CHIP_SELECT_PORT = 'B';
constexpr unsigned SPI2_CHIP_SELECT_PIN = 12;

// How the block drives its clock, as CFG2 sets it: the level the clock idles at (CPOL) and the
// edge the data is sampled at (CPHA 0: the first edge of each bit, the data changing at the
// bit's start; CPHA 1: the second, the data changing at the first).
struct SpiClockMode {
    bool idle_high = false;           // CPOL
    bool samples_second_edge = false;  // CPHA
    // The mode's usual number: CPOL * 2 + CPHA.
    [[nodiscard]] unsigned number() const { return (idle_high ? 2U : 0U) | (samples_second_edge ? 1U : 0U); }
};

// One frame as it left the wire.
struct SpiFrame {
    uint32_t value;        // as a receiver reading most significant bit first sees it
    unsigned bits;         // frame length
    unsigned write_width;  // bytes of the TXDR access that completed the frame
    SpiClockMode clock;    // as CFG2 stood when the frame started
    bool chip_select_low;  // PB12 while the frame was shifted out
    Picoseconds start;
    Picoseconds end;
};

class Spi : public Peripheral {
public:
    Spi(Board& board, Placement at);

    void on_frame(std::function<void(const SpiFrame&)> listener) { listeners_.push_back(std::move(listener)); }
    // Called as a frame starts to shift out, with its value, clock mode and times; and when the
    // block stops with a frame still on the wire (the rest of it never goes out).
    void on_frame_start(std::function<void(const SpiFrame&)> listener)
    {
        start_listeners_.push_back(std::move(listener));
    }
    void on_frame_cut(std::function<void()> listener) { cut_listeners_.push_back(std::move(listener)); }
    [[nodiscard]] const std::vector<SpiFrame>& sent() const { return sent_; }
    // The duration of one bit at the current kernel clock and prescaler (0: no clock).
    [[nodiscard]] Picoseconds bit_period() const;
    // The clock mode CFG2 sets now; between frames the clock line idles at its polarity.
    [[nodiscard]] SpiClockMode clock_mode() const;

    void bus_write(uint32_t offset, unsigned width, uint32_t value) override;

private:
    void on_reset() override;
    [[nodiscard]] bool slave_select_active() const;
    void mode_fault();
    void push(uint32_t value, unsigned width);
    void start_next_frame();
    void frame_done();
    void stop();
    [[nodiscard]] unsigned frame_bits() const;
    [[nodiscard]] unsigned frame_bytes() const;
    [[nodiscard]] uint32_t status() const;
    [[nodiscard]] bool chip_select_low() const;

    // The transmitter beside the registers: what waits in the FIFO and what is on the wire.
    struct State {
        std::deque<uint8_t> fifo;
        std::deque<unsigned> write_widths;  // per byte: the width of the access that brought it
        bool shifting = false;
        bool mode_fault = false;  // SR MODF, until IFCR MODFC
        SpiFrame current{};
        VirtualClock::EventId frame_event = 0;
    };

    Board& board_;
    State state_;
    // What left the wire since power-on, however often the block was reset: the tests read it.
    std::vector<SpiFrame> sent_;
    // Who watches the wire: wired once, with the board.
    std::vector<std::function<void(const SpiFrame&)>> listeners_;
    std::vector<std::function<void(const SpiFrame&)>> start_listeners_;
    std::vector<std::function<void()>> cut_listeners_;
};

}  // namespace vboard
