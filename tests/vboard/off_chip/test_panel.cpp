// The panel on its own wires: its control, reset and chip-select lines driven through the GPIO
// registers, its command port by SPI2's frames and its pixel bus by the LCD-TFT controller, all
// with plain bus accesses. A bring-up as the panel's contract asks, then the same with one step
// broken at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/peripheral_clocks.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/machine/address_map.hpp"
#include "vboard/off_chip/panel.hpp"
#include "vboard/peripherals/gpio.hpp"
#include "vboard/peripherals/ltdc.hpp"
#include "vboard/peripherals/spi.hpp"

namespace {

using vboard::Picoseconds;
using vboard::PS_PER_MS;
using vboard::PS_PER_US;

// The one step of the bring-up that is broken. It is handed down to the stages, each of which
// departs from the contract only for its own values; `none` breaks nothing.
enum class Fault {
    none,
    pd1_before_pd4,
    control_unsettled,
    short_reset_pulse,
    pixel_bus_soon_after_reset,
    pixel_timing_changed,
    pixel_pin_unrouted,
    commands_soon_after_pixel_bus,
    spi_mode_3,
    chip_select_left_high,
    two_words_in_one_select,
    wrong_word,
    short_wait,
};

constexpr uint64_t SPI_KERNEL_HZ = 11'000'000;
// The 3 in bits 30:28 divides the kernel clock by 16, 11 MHz to 687.5 kHz, and the 0xF in the low
// bits gives 16-bit frames. A word then takes about 23 us, well inside the 100 us allowed for it.
constexpr uint32_t SPI_CFG1_16_BIT_FRAMES = 0x3007000F;
constexpr uint32_t SPI_CFG2_TRANSMITTING_MASTER = 0x44420000;  // mode 0, software slave select
// With software slave select the master needs SSI high, or it sees itself deselected and drops out
// with a mode fault.
constexpr uint32_t SPI_CR1_ENABLED = vboard::SPI_CR1_SSI | vboard::SPI_CR1_SPE;
constexpr uint32_t SPI_CFG2_MODE_3 = vboard::SPI_CFG2_CPOL | vboard::SPI_CFG2_CPHA;
constexpr uint32_t SPI2_ALTERNATE = 5;
constexpr Picoseconds WORD_ON_THE_WIRE = 100 * PS_PER_US;  // 16 bits at 687.5 kHz, with room

constexpr uint32_t LTDC_GCR_RUNNING = vboard::LTDC_GCR_PCPOL | vboard::LTDC_GCR_LTDCEN;
constexpr uint32_t LTDC_BACKGROUND_RED = 0x00FF0000;
struct TimingWrite {
    uint32_t offset, value;
};
// The fields add up along the line and the frame, each less one. Width is 0x17C - 0x3C = 320
// pixels and height 0xF7 - 0x07 = 240 lines, in a total of 395 x 256.
constexpr TimingWrite PANEL_TIMING[] = {
    {vboard::LTDC_SSCR, 0x00090001},
    {vboard::LTDC_BPCR, 0x003C0007},
    {vboard::LTDC_AWCR, 0x017C00F7},
    {vboard::LTDC_TWCR, 0x018A00FF},
};

// These waits equal the minimum the panel asks for, so halving one is enough to break its step and
// gives the exact times in the expected lines, such as 1.000 ms here.
constexpr Picoseconds SETTLE = 2 * PS_PER_MS;
constexpr Picoseconds RESET_PULSE = 10 * PS_PER_MS;
constexpr Picoseconds RESET_RECOVERY = 10 * PS_PER_MS;
constexpr Picoseconds PIXEL_BUS_BEFORE_COMMANDS = 20 * PS_PER_MS;
constexpr Picoseconds A_FEW_FRAMES = 50 * PS_PER_MS;

// The ports lie at equal distances from port A, so 'D' is three port sizes above it. Only capital
// letters from 'A' on are valid.
uint32_t port_base(char letter)
{
    return vboard::GPIOA_BASE + static_cast<uint32_t>(letter - 'A') * vboard::GPIO_PORT_SIZE;
}

// Owns a fresh board and plays the firmware's part on it. Each bring-up needs a new object, since
// the panel's state and the reports build up on the board.
class PanelOnItsWires {
public:
    PanelOnItsWires()
    {
        support::enable_peripheral_clocks(board);
        // The two frequencies are set directly instead of through the clock controller.
        // clocks_changed() has to come after both, so that it announces the final values.
        board.clocks().ltdc_pixel_hz = vboard::PANEL_PIXEL_HZ;
        board.clocks().spi2_kernel_hz = SPI_KERNEL_HZ;
        board.clocks_changed();
    }

    // Runs the stages in the contract's order: pins, control lines, reset, pixel bus, then
    // commands. The waits between them are part of the contract, so a stage cannot be moved
    // without its wait.
    void bring_up(Fault fault)
    {
        wire_up(fault);
        control_sequence(fault);
        reset_pulse(fault);
        wait(fault == Fault::pixel_bus_soon_after_reset ? RESET_RECOVERY / 2 : RESET_RECOVERY);
        start_pixel_bus();
        // Changed once the controller is already running: the vertical field goes from 7 to 8, one
        // line more than the panel expects.
        if (fault == Fault::pixel_timing_changed) {
            ltdc(vboard::LTDC_BPCR, 0x003C0008);
        }
        wait(fault == Fault::commands_soon_after_pixel_bus ? PIXEL_BUS_BEFORE_COMMANDS / 2 : PIXEL_BUS_BEFORE_COMMANDS);
        commands(fault);
        // Gives the controller time for whole frames after the last command before the picture is
        // looked at.
        wait(A_FEW_FRAMES);
    }

    vboard::Board board;

private:
    void wait(Picoseconds duration) { board.clock().advance(duration); }
    void ltdc(uint32_t offset, uint32_t value) { board.write(vboard::LTDC_BASE + offset, 4, value); }
    void spi(uint32_t offset, uint32_t value) { board.write(vboard::SPI2_BASE + offset, 4, value); }

    // Two bits per pin in MODER and PUPDR, one in OTYPER, four in AFRL/AFRH.
    void field(char port, uint32_t offset, unsigned pin, unsigned width, uint32_t value)
    {
        // Reads, changes and writes back, so the other pins of the port keep their settings. For
        // pin 8 in MODER the width of 2 gives shift 16 and mask 0x00030000.
        const uint32_t address = port_base(port) + offset;
        const unsigned shift = pin * width;
        const uint32_t mask = ((1U << width) - 1U) << shift;
        board.write(address, 4, (board.read(address, 4) & ~mask) | (value << shift));
    }
    void drive(char port, unsigned pin, bool high)
    {
        // The low half of BSRR sets pins and the high half clears them, while zeros change
        // nothing, so no read is needed. PD4 low is bit 20.
        board.write(port_base(port) + vboard::GPIO_BSRR, 4, 1U << (high ? pin : pin + 16U));
    }
    // The level first, so that the line comes up at it.
    void output(char port, unsigned pin, bool high)
    {
        drive(port, pin, high);
        field(port, vboard::GPIO_MODER, pin, 2, vboard::GPIO_MODE_OUTPUT);
    }
    void alternate(char port, unsigned pin, uint32_t function)
    {
        // The function is chosen before the mode, so the pin does not come up on a wrong one. Pins
        // from 8 on are in AFRH and count from 0 again: pin 13 is field 5.
        field(port, pin < 8 ? vboard::GPIO_AFRL : vboard::GPIO_AFRH, pin % 8U, 4, function);
        field(port, vboard::GPIO_MODER, pin, 2, vboard::GPIO_MODE_ALTERNATE);
    }

    // The lines at their starting levels, the command port and the pixel bus on their functions.
    void wire_up(Fault fault)
    {
        // PE8 and PD4 start low; PD1, the reset line PD8 and the chip select PB12 start high. The
        // later stages rely on these levels to make real edges.
        output('E', 8, false);
        output('D', 4, false);
        output('D', 1, true);
        output('D', 8, true);
        output('B', 12, true);
        alternate('B', 13, SPI2_ALTERNATE);
        alternate('B', 15, SPI2_ALTERNATE);
        for (const vboard::PixelBusPin& p : vboard::PIXEL_BUS_PINS) {
            // PB14 gets function 13 instead of 14, which is a valid setting but leads the pixel
            // signal elsewhere.
            const bool unrouted = fault == Fault::pixel_pin_unrouted && p.port == 'B' && p.pin == 14;
            alternate(p.port, p.pin, unrouted ? p.alternate - 1U : p.alternate);
        }
    }

    // PE8 pulsed, then PD4 high, then PD1 low, each change settled before the next.
    void control_sequence(Fault fault)
    {
        // PD1 falls while PD4 is still low. The regular steps still follow, and the later drive of
        // PD1 then changes nothing.
        if (fault == Fault::pd1_before_pd4) {
            drive('D', 1, false);
            wait(SETTLE);
        }
        drive('E', 8, true);
        wait(fault == Fault::control_unsettled ? SETTLE / 2 : SETTLE);
        drive('E', 8, false);
        wait(SETTLE);
        drive('D', 4, true);
        wait(SETTLE);
        drive('D', 1, false);
        wait(SETTLE);
    }

    void reset_pulse(Fault fault)
    {
        drive('D', 8, false);
        wait(fault == Fault::short_reset_pulse ? RESET_PULSE / 2 : RESET_PULSE);
        // The rising edge ends the reset, and the recovery time in bring_up counts from here.
        drive('D', 8, true);
    }

    void start_pixel_bus()
    {
        for (const TimingWrite& t : PANEL_TIMING) {
            ltdc(t.offset, t.value);
        }
        ltdc(vboard::LTDC_BCCR, LTDC_BACKGROUND_RED);
        // Comes last because enabling the controller starts the pixel bus with whatever timing is
        // set. The red background makes a shown picture differ from a black one.
        ltdc(vboard::LTDC_GCR, LTDC_GCR_RUNNING);
    }

    void commands(Fault fault)
    {
        spi(vboard::SPI_CFG1, SPI_CFG1_16_BIT_FRAMES);
        spi(vboard::SPI_CFG2, SPI_CFG2_TRANSMITTING_MASTER | (fault == Fault::spi_mode_3 ? SPI_CFG2_MODE_3 : 0U));
        // The configuration is written first, as the SPI locks it while enabled, and CSTART needs
        // a write of its own after SPE is set.
        spi(vboard::SPI_CR1, SPI_CR1_ENABLED);
        spi(vboard::SPI_CR1, SPI_CR1_ENABLED | vboard::SPI_CR1_CSTART);
        for (unsigned i = 0; i < vboard::PANEL_COMMAND_COUNT; ++i) {
            const vboard::PanelCommand& command = vboard::PANEL_COMMANDS[i];
            // The index counts from 0 and the reports from 1: i == 2 is command word 3.
            const bool wrong = fault == Fault::wrong_word && i == 2;
            const bool selected = !(fault == Fault::chip_select_left_high && i == 0);
            drive('B', 12, !selected);
            send(wrong ? command.word + 1U : command.word);
            if (fault == Fault::two_words_in_one_select && i == 4) {
                // The increment sends the sixth word in the fifth word's low period and skips its
                // own pass. `command` still refers to the fifth, whose wait is used below.
                send(vboard::PANEL_COMMANDS[++i].word);
            }
            drive('B', 12, true);
            const bool short_wait = fault == Fault::short_wait && i == 0;
            // Multiplied before it is halved, so an odd number of milliseconds is not rounded
            // down.
            wait(command.then_wait_ms * PS_PER_MS / (short_wait ? 2U : 1U));
        }
    }

    void send(uint32_t word)
    {
        // A 16-bit write puts exactly one frame in the FIFO. The wait lets it leave the wire
        // before the caller raises chip select.
        board.write(vboard::SPI2_BASE + vboard::SPI_TXDR, 2, word);
        wait(WORD_ON_THE_WIRE);
    }
};

TEST(PanelWires, ABringUpAsContractedShowsTheControllersFrames)
{
    PanelOnItsWires wires;
    wires.bring_up(Fault::none);
    EXPECT_TRUE(wires.board.reports().empty()) << wires.board.reports().front();
    EXPECT_TRUE(wires.board.panel().ready());
    EXPECT_EQ(wires.board.panel().words_received(), vboard::PANEL_COMMAND_COUNT);
    EXPECT_EQ(wires.board.panel().picture(), wires.board.get<vboard::Ltdc>().compose());
    // Without this check two black pictures would pass the comparison above.
    EXPECT_NE(wires.board.panel().picture(), vboard::Picture{}) << "the red background";
}

// Each broken step is said in one line, the first, and the panel stays black.
TEST(PanelWires, EachBrokenStepIsToldInOneLineAndThePanelStaysBlack)
{
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {Fault::pd1_before_pd4, "panel: control lines: expected PD4 high before PD1 goes low, got PD1 low first"},
        {Fault::control_unsettled,
         "panel: control lines: expected at least 2 ms after PE8 high before PE8 low, "
         "got 1.000 ms"},
        {Fault::short_reset_pulse, "panel: reset pulse on PD8: expected low for at least 10 ms, got 5.000 ms"},
        {Fault::pixel_bus_soon_after_reset,
         "panel: pixel bus: expected it to start at least 10 ms after the reset "
         "release, got 5.000 ms"},
        {Fault::pixel_timing_changed, "panel: pixel timing: expected LTDC BPCR 0x003C0007, got 0x003C0008"},
        {Fault::pixel_pin_unrouted,
         "panel: pixel bus PB14: expected alternate function 14, push-pull, got "
         "alternate function 13"},
        {Fault::commands_soon_after_pixel_bus,
         "panel: command word 1: expected the LCD-TFT controller running for "
         "at least 20 ms, got 10.000 ms"},
        {Fault::spi_mode_3, "panel: command port: expected SPI mode 0 (clock idle low, rising edge), got mode 3"},
        {Fault::chip_select_left_high, "panel: SPI frame 0x0880: expected chip select PB12 low around it, got high"},
        {Fault::two_words_in_one_select,
         "panel: chip select PB12: expected one 16-bit word per low period, got a "
         "second word 0x1B00"},
        {Fault::wrong_word, "panel: command word 3: expected 0x8080, got 0x8081"},
        {Fault::short_wait, "panel: after command word 1 (0x0880): expected a wait of at least 10 ms, got "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        PanelOnItsWires wires;
        // The bring-up runs to its end despite the broken step, so later reports may follow. The
        // first one is compared, as it names the cause.
        wires.bring_up(c.fault);
        const auto& reports = wires.board.reports();
        ASSERT_FALSE(reports.empty());
        // rfind from position 0 is a test for a prefix, which lets the last case leave out the
        // time measured.
        EXPECT_EQ(reports.front().rfind(c.line, 0), 0U) << reports.front();
        EXPECT_FALSE(wires.board.panel().ready());
        EXPECT_EQ(wires.board.panel().picture(), vboard::Picture{});
    }
}

}  // namespace
