// The trace funnel beside the debug unit, which a debugger's configuration opens: its control
// register (the inputs it passes, their hold time). No trace flows through it here.
#pragma once

#include <cstdint>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t TRACE_FUNNEL_CTRL = 0x000;

class TraceFunnel : public Peripheral {
public:
    explicit TraceFunnel(Placement at);
};

}  // namespace vboard
