/*
 * Checks that the panel model accepts a correct bring-up and reports a broken one once, in one
 * line. The bring_up function walks through the whole sequence: control lines, SPI pins and link,
 * reset pulse, pixel controller, then ten command words with their waits. A Fault value selects
 * one deviation on the way, and the rest of the sequence runs on. Each round starts from power-up
 * with the control lines as early set-up leaves them, since the model judges edges and the time
 * between them. A few frames then pass before the reports are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/display/lcd.hpp"
#include "firmware/display/panel.hpp"
#include "tests/display/display_lines.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

// What a bring-up gets wrong, one thing at a time (or, the first two, does in another way that
// the panel accepts).
enum class Fault {
    none,
    link_open_drain_pulled_up,
    control_lines_out_of_order,
    pe8_pulse_unsettled,
    pd1_left_high,
    pd1_unsettled,
    chip_select_comes_up_low,
    no_reset_pulse,
    short_reset_pulse,
    controller_during_reset,
    controller_soon_after_reset,
    controller_late,
    timing_changed_while_running,
    lcd_pin_rerouted,
    chip_select_open_drain,
    spi_data_pulled_down,
    wrong_word,
    two_wrong_words,
    short_wait,
    two_words_in_one_select
};

constexpr uint16_t WORDS[10] = {0x0880, 0x6E80, 0x8080, 0x6800, 0xD000, 0x1B00, 0xE000, 0x6A80, 0x8000, 0x1480};
// WAITS[i] is the pause in milliseconds after WORDS[i]; 0 means no delay call at all.
constexpr uint32_t WAITS[10] = {10, 0, 2, 0, 2, 0, 2, 0, 2, 0};
constexpr uint32_t SPI2_CR1 = display::SPI2, SPI2_CFG2 = display::SPI2 + 0x0C;
struct SpiSr;
constexpr reg::Register<SpiSr> SPI2_SR{display::SPI2 + 0x14};
constexpr reg::Field<SpiSr> SR_TXC{reg::bit(12)};

// The bring-up is restated here access by access, with bare addresses and values, so that a
// fault can be put between any two of them.
void drive(uint32_t port, uint32_t bsrr) { reg::untyped::write32(port + board::GPIO_BSRR.offset, bsrr); }

// The display bring-up step by step, from the firmware's own pieces, with one fault put in.
void bring_up(Fault fault)
{
    if (fault == Fault::control_lines_out_of_order) {
        drive(board::GPIOD, 0x00020000);  // PD1 low before PD4 high
        board::delay_ms(2);
    }
    // In a BSRR value the low half sets pins and the high half clears them: 0x00000100 is PE8
    // high, 0x01000000 PE8 low.
    drive(board::GPIOE, 0x00000100);
    board::delay_ms(fault == Fault::pe8_pulse_unsettled ? 0 : 2);
    drive(board::GPIOE, 0x01000000);
    board::delay_ms(2);
    drive(board::GPIOD, 0x00000010);
    board::delay_ms(2);
    if (fault != Fault::pd1_left_high) {
        drive(board::GPIOD, 0x00020000);
    }
    if (fault != Fault::pd1_unsettled) {
        board::delay_ms(2);
    }

    const bool pulled_up = fault == Fault::link_open_drain_pulled_up;
    board::PinInit init{};
    board::pin_init_defaults(init);
    init.speed = 0;
    // An open-drain chip select without a pull floats when its latch is high; with the pull-up it
    // reaches a high level, so that variant is accepted.
    init.output_type = pulled_up || fault == Fault::chip_select_open_drain ? 1 : 0;
    init.pull = pulled_up ? 1 : 0;
    init.mode = board::PIN_MODE_OUTPUT;
    init.alternate = 0;
    // The latch goes high before the pin becomes an output, or the chip select would come up low.
    if (fault != Fault::chip_select_comes_up_low) {
        drive(board::GPIOB, 0x1000);
    }
    init.pins = 0x1000;
    board::pin_init(board::GPIOB, init);
    // Back to push-pull for the remaining pins, so that the chip-select fault stays on PB12 alone.
    init.output_type = pulled_up ? 1 : 0;
    drive(board::GPIOD, 0x0100);
    init.pins = 0x0100;
    board::pin_init(board::GPIOD, init);
    init.pins = 0x2000;
    init.mode = board::PIN_MODE_ALTERNATE;
    init.alternate = 5;
    board::pin_init(board::GPIOB, init);
    init.pins = 0x8000;
    // Open drain with a pull-down cannot produce a high level, so the panel reads each bit as 0
    // and word 1 arrives as 0x0000.
    if (fault == Fault::spi_data_pulled_down) {
        init.output_type = 1;
        init.pull = 2;
    }
    board::pin_init(board::GPIOB, init);
    board::rcc::enable(board::rcc::SPI2);
    const display::SpiInit link{0x00020000, 0x00400000, 15, 0, 0, 0x04000000, 0x30000000, 0, 0, 0};
    (void)display::spi_init(display::SPI2, link);
    // CFG2 is changed while the SPI is still disabled, because it cannot be written once bit 0 of
    // CR1 is set.
    reg::untyped::clear_bits(SPI2_CFG2, 0x7U << 19);
    reg::untyped::set_bits(SPI2_CFG2, 1U << 30);
    reg::untyped::set_bits(SPI2_CR1, 1U);
    if (fault != Fault::no_reset_pulse) {
        drive(board::GPIOD, 0x01000000);
        // With this fault the controller starts while PD8 is low; the later start is then skipped
        // so that it happens once.
        if (fault == Fault::controller_during_reset) {
            display::lcd_controller_init();
        }
        board::delay_ms(fault == Fault::short_reset_pulse ? 5 : 10);
        drive(board::GPIOD, 0x00000100);
    }
    board::delay_ms(fault == Fault::controller_soon_after_reset ? 4 : 10);
    reg::untyped::set_bits(SPI2_CR1, 1U << 9);

    if (fault != Fault::controller_during_reset) {
        display::lcd_controller_init();
    }
    if (fault == Fault::timing_changed_while_running) {
        reg::untyped::write32(0x5000100C, 0x003C0008);  // BPCR: one more line of back porch
    }
    if (fault == Fault::lcd_pin_rerouted) {
        // Each pin has four bits and this register begins at pin 8, so PB14 is at 4 * (14 - 8) =
        // 24.
        reg::untyped::modify(board::GPIOB + 0x24, 0xFU << 24, 13U << 24);  // PB14 to alternate function 13
    }
    board::delay_ms(fault == Fault::controller_late ? 5 : 20);

    for (unsigned i = 0; i < 10; ++i) {
        uint16_t word = WORDS[i];
        // Index 2 is command word 3. The second wrong word, at index 5, must add no report of its
        // own.
        if ((fault == Fault::wrong_word || fault == Fault::two_wrong_words) && i == 2) {
            word = 0x8081;
        }
        if (fault == Fault::two_wrong_words && i == 5) {
            word = 0x1B01;
        }
        // Two words go out under one low period of PB12. Waiting for TXC keeps the select low
        // until the last bit has left, and the extra ++i skips the word already sent, so the pause
        // that follows is WAITS[2], 2 ms.
        if (fault == Fault::two_words_in_one_select && i == 1) {
            drive(board::GPIOB, 0x10000000);
            display::spi_send_word(WORDS[1]);
            display::spi_send_word(WORDS[2]);
            reg::wait_field(SPI2_SR, SR_TXC, 1);
            drive(board::GPIOB, 0x1000);
            ++i;
        } else {
            display::panel_write_word(word);
        }
        const uint32_t wait = fault == Fault::short_wait && i == 0 ? 5 : WAITS[i];
        if (wait != 0) {
            board::delay_ms(wait);
        }
    }
}

class PanelChecks : public DisplayLinesBoard {};

TEST_F(PanelChecks, ACorrectBringUpShowsTheControllersFrames)
{
    for (const Fault fine : {Fault::none, Fault::link_open_drain_pulled_up}) {
        power_up();
        lines_as_after_early_init();
        bring_up(fine);
        board.clock().advance(40 * vboard::PS_PER_MS);
        // The message operand is evaluated on failure alone, when the list has a first entry.
        EXPECT_TRUE(board.reports().empty()) << board.reports().front();
        EXPECT_TRUE(board.panel().ready());
    }
}

TEST_F(PanelChecks, EachBrokenStepIsReportedOnceInOneLine)
{
    struct Case {
        Fault fault;
        const char* says;
    };
    // Measured times come out a millisecond or more above the requested delay: 5 asked gives "got
    // 6." and 0 gives "got 1.". Such texts stop at the decimal point, which works because they are
    // matched as part of the line.
    const Case cases[] = {
        {Fault::control_lines_out_of_order, "control lines: expected PD4 high before PD1 goes low, got PD1 low first"},
        {Fault::pe8_pulse_unsettled, "control lines: expected at least 2 ms after PE8 high before PE8 low, got 1."},
        {Fault::pd1_left_high,
         "control lines before the reset pulse: expected PE8 pulsed, then PD4 high, then PD1 "
         "low, got no fall of PD1 after PD4 high (PE8 low, PD4 high, PD1 high)"},
        {Fault::chip_select_comes_up_low, "chip select PB12: expected high while idle, got low"},
        {Fault::pd1_unsettled, "control lines: expected at least 2 ms after PD1 low before the reset pulse on PD8"},
        {Fault::controller_during_reset,
         "pixel bus: expected it to start after the reset pulse on PD8, got it started "
         "while PD8 is low"},
        {Fault::controller_soon_after_reset,
         "pixel bus: expected it to start at least 10 ms after the reset release, "
         "got 5."},
        {Fault::timing_changed_while_running, "pixel timing: expected LTDC BPCR 0x003C0007, got 0x003C0008"},
        {Fault::lcd_pin_rerouted,
         "pixel bus PB14: expected alternate function 14, push-pull, got alternate function 13"},
        {Fault::chip_select_open_drain,
         "chip select PB12: expected driven high or low, got floating (an open-drain "
         "output with its latch high and no pull)"},
        {Fault::spi_data_pulled_down, "command word 1: expected 0x0880, got 0x0000"},
        {Fault::no_reset_pulse, "pixel bus: expected it to start after the reset pulse on PD8, got it started before"},
        {Fault::short_reset_pulse, "reset pulse on PD8: expected low for at least 10 ms, got 6."},
        {Fault::controller_late, "expected the LCD-TFT controller running for at least 20 ms, got "},
        {Fault::wrong_word, "command word 3: expected 0x8080, got 0x8081"},
        {Fault::two_wrong_words, "command word 3: expected 0x8080, got 0x8081"},
        {Fault::short_wait, "after command word 1 (0x0880): expected a wait of at least 10 ms, got 6."},
        {Fault::two_words_in_one_select, "expected one 16-bit word per low period, got a second word 0x8080"},
    };
    for (const Case& c : cases) {
        power_up();
        const std::size_t before = board.reports().size();
        lines_as_after_early_init();
        bring_up(c.fault);
        board.clock().advance(40 * vboard::PS_PER_MS);  // a few frames go by
        // This is an ASSERT because back() below needs an entry. Exactly one more report is
        // expected although the sequence runs on after its fault.
        ASSERT_EQ(board.reports().size(), before + 1) << c.says;
        const std::string& line = board.reports().back();
        EXPECT_EQ(line.rfind("panel: ", 0), 0U) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_FALSE(board.panel().ready());
        EXPECT_EQ(board.panel().picture(), vboard::Picture{}) << "black until a correct bring-up";
    }
}

}  // namespace
