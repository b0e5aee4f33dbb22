// End-to-end scenarios: the whole native firmware on a virtual board from power-on, driven by a
// script of button presses, looked at through probes at chosen moments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/script/script.hpp"
#include "tests/support/reference_picture.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/off_chip/buttons.hpp"

namespace e2e {

using vboard::Button;

using reference::ExpectedView;

std::vector<uint16_t> expected_picture(const ExpectedView& view, const reference::Colours& colours);
// The title screen: "MANDELBROT" in white at (130, 116) on black, as RGB565.
std::vector<uint16_t> expected_title();

class Scenario : public ::testing::Test {
protected:
    Scenario();

    // The script, built up command by command.
    void wait(uint64_t ms);
    void press(std::vector<Button> buttons);
    void release(std::vector<Button> buttons);
    void tap(Button button, uint64_t ms = sim::TAP_DEFAULT_MS);
    void idle(uint64_t ms = sim::IDLE_DEFAULT_MS);
    void probe(std::function<void()> look);

    // Powers on and runs the firmware through the script.
    void run();

    // At a probe: the buffer the controller scans out, and the picture a person sees.
    std::vector<uint16_t> frame();
    std::vector<uint32_t> seen();
    [[nodiscard]] double now_ms() const;

    // The words the random-number generator delivers first.
    void random_words(std::vector<uint32_t> words);

    vboard::Board board;
    sim::Script script;
    std::vector<std::string> lines;  // what the run reported, one line each
    unsigned resets = 0;
    unsigned bus_faults = 0;
};

// The first row where two pictures differ, or 240.
unsigned first_differing_row(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

}  // namespace e2e
