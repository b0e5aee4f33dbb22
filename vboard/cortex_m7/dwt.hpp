// The core's data watchpoint and trace unit as the core sees it: the cycle counter (CYCCNT,
// counting processor clock cycles while DEMCR.TRCENA and CTRL.CYCCNTENA are set) and the software
// lock in front of it. At power-on the unit is locked: the core's writes to its registers are
// ignored until it writes the key to LAR (LSR shows the lock); reads are never blocked. A
// debugger's writes come through the debug access port, which the lock does not cover.
// Comparators are the debugger's (emu/debug/dwt.hpp); the core's accesses to them are not
// modelled. The unit is in the debug domain: a system reset keeps it, only a power-on clears it.
#pragma once

#include <cstdint>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

class Board;
class Demcr;

constexpr uint32_t DWT_CTRL_OFFSET = 0x000;
constexpr uint32_t DWT_CYCCNT_OFFSET = 0x004;
constexpr uint32_t DWT_LAR_OFFSET = 0xFB0;
constexpr uint32_t DWT_LSR_OFFSET = 0xFB4;

constexpr uint32_t DWT_CTRL_CYCCNTENA = 1U << 0;
constexpr uint32_t DWT_CTRL_NUMCOMP = 4U << 28;  // four comparators
constexpr uint32_t DWT_LAR_KEY = 0xC5ACCE55;
constexpr uint32_t DWT_LSR_SLI = 1U << 0;  // a software lock is implemented
constexpr uint32_t DWT_LSR_SLK = 1U << 1;  // and it is locked

class Dwt : public Peripheral {
public:
    Dwt(Board& board, Placement at);

    [[nodiscard]] bool locked() const { return locked_; }
    [[nodiscard]] uint32_t cycle_count() const;
    // The core's writes, behind the lock.
    void bus_write(uint32_t offset, unsigned width, uint32_t value) override;
    // A write through the debug access port: the lock does not apply.
    void debugger_write(uint32_t offset, uint32_t value);

private:
    void on_reset() override;
    [[nodiscard]] bool counting() const;
    void follow_counting();

    Board& board_;
    Demcr* demcr_ = nullptr;
    bool locked_ = true;
    // While counting: CYCCNT counts from `start_count` at `started`, at `start_hz`.
    bool counting_ = false;
    Picoseconds started_ = 0;
    uint32_t start_count_ = 0;
    uint64_t start_hz_ = 0;
    uint32_t kept_ctrl_ = DWT_CTRL_NUMCOMP;
    uint32_t kept_count_ = 0;  // while stopped
};

}  // namespace vboard
