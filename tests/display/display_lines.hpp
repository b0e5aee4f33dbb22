// The display's control lines as the board's early set-up leaves them (or otherwise): PD4, PD1
// and PE8 push-pull outputs at the given levels.
#pragma once

#include "tests/support/display_fixture.hpp"

class DisplayLinesBoard : public DisplayBoard {
protected:
    void set_control_lines(bool pd4_high, bool pd1_high, bool pe8_high)
    {
        const bool tracing = board.trace().enabled();
        board.trace().set_enabled(false);
        // Latch first, then output mode (01) for the pin.
        board.write(0x58020C18, 4, (pd4_high ? 0x10U : 0x100000U) | (pd1_high ? 0x2U : 0x20000U));
        board.write(0x58020C00, 4, (board.read(0x58020C00, 4) & ~0x30CU) | 0x104U);
        board.write(0x58021018, 4, pe8_high ? 0x100U : 0x01000000U);
        board.write(0x58021000, 4, (board.read(0x58021000, 4) & ~0x30000U) | 0x10000U);
        board.trace().set_enabled(tracing);
    }
    // The early set-up's levels, with PE8 pulsed once as it does.
    void lines_as_after_early_init()
    {
        set_control_lines(false, true, true);
        set_control_lines(false, true, false);
    }
};
