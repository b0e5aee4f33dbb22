// A virtual board at power-on, bound to the firmware's register seam, with the firmware's RAM
// variables at their start-up values and the trace recording.
#pragma once

#include <gtest/gtest.h>

#include "host/native.hpp"
#include "vboard/bus/board.hpp"

class BoardAtReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::bind(&board);
        host::restore_firmware_ram();
        board.trace().set_enabled(true);
    }
    void TearDown() override { host::bind(nullptr); }

    vboard::Board board;
};
