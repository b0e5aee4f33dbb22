// The core's debug exception and monitor control register (DEMCR, in the debug control block):
// TRCENA, the global enable of the DWT and ITM, beside the vector catches and the monitor bits.
// The core writes it as freely as a debugger does: no lock covers it. It is in the debug domain:
// a system reset (NRST, SYSRESETREQ) keeps it, only a power-on clears it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t DEMCR_OFFSET = 0x0;
constexpr uint32_t DEMCR_TRCENA = 1U << 24;

class Demcr : public Peripheral {
public:
    explicit Demcr(Placement at);
    [[nodiscard]] bool trace_enabled() const { return (peek(DEMCR_OFFSET) & DEMCR_TRCENA) != 0; }
    // Told after every write that changed TRCENA.
    void on_trace_enable(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    void on_reset() override;
    uint32_t kept_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace vboard
