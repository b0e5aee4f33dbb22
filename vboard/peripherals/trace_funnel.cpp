#include "vboard/peripherals/trace_funnel.hpp"

namespace vboard {

namespace {

constexpr uint32_t FUNNEL_CTRL_RESET = 0x00000300;  // hold time 4, both inputs closed
constexpr uint32_t FUNNEL_CTRL_WRITABLE = 0x00000F03;

}  // namespace

TraceFunnel::TraceFunnel(Placement at) : Peripheral("trace funnel", at)
{
    define("CTRL", TRACE_FUNNEL_CTRL, FUNNEL_CTRL_RESET, FUNNEL_CTRL_WRITABLE);
}

}  // namespace vboard
