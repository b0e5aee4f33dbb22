// The status line's figures and the frames worth drawing: what a paced window may honestly say
// about itself. Paced, virtual time never runs ahead of wall time, so a stretch that catches up
// after a lag is no faster than real time, and the frames it would draw in a burst are not drawn.
#pragma once

#include <cstdint>

#include "vboard/bus/clock.hpp"

namespace sim {

struct WindowFigures {
    double fps = 0.0;    // frames presented per second of wall time
    double speed = 0.0;  // virtual time passed per wall time
};

// Over a stretch of `wall_ns` of wall time in which `presented` frames were drawn and
// `virtual_spent` of virtual time passed.
WindowFigures measured_figures(unsigned presented, vboard::Picoseconds virtual_spent, int64_t wall_ns, bool paced);

// Whether a refresh `late_ns` behind its wall-time due moment is drawn: one behind by more than
// a refresh period is caught up without drawing.
bool worth_presenting(int64_t late_ns, vboard::Picoseconds period);

}  // namespace sim
