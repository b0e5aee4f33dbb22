#include "vboard/cortex_m7/dwt.hpp"

#include "vboard/bus/board.hpp"
#include "vboard/bus/hex.hpp"
#include "vboard/cortex_m7/demcr.hpp"

namespace vboard {

Dwt::Dwt(Board& board, Placement at) : Peripheral("DWT", at), board_(board)
{
    define("CTRL", DWT_CTRL_OFFSET, DWT_CTRL_NUMCOMP, DWT_CTRL_CYCCNTENA).on_write = [this](uint32_t, uint32_t now,
                                                                                            uint32_t) {
        kept_ctrl_ = now;
        follow_counting();
    };
    Register& cyccnt = define("CYCCNT", DWT_CYCCNT_OFFSET, 0);
    cyccnt.on_read = [this](uint32_t) { return cycle_count(); };
    cyccnt.on_write = [this](uint32_t, uint32_t now, uint32_t) {
        kept_count_ = now;
        if (counting_) {
            counting_ = false;
            follow_counting();
        }
    };
    // LAR is write-only: a read gives 0. Any value but the key locks the unit again.
    Register& lar = define("LAR", DWT_LAR_OFFSET, 0);
    lar.on_read = [](uint32_t) { return 0U; };
    lar.on_write = [this](uint32_t, uint32_t, uint32_t written) { locked_ = written != DWT_LAR_KEY; };
    define_read_only("LSR", DWT_LSR_OFFSET, DWT_LSR_SLI).on_read = [this](uint32_t) {
        return DWT_LSR_SLI | (locked_ ? DWT_LSR_SLK : 0U);
    };
    demcr_ = board_.find<Demcr>();  // placed before this unit in the machine table
    if (demcr_ != nullptr) {
        demcr_->on_trace_enable([this] { follow_counting(); });
    }
    board_.on_clocks_changed([this] {
        // The cycles counted so far were at the old frequency; count on at the new one.
        if (counting_ && board_.clocks().sysclk_hz != start_hz_) {
            counting_ = false;
            follow_counting();
        }
    });
}

void Dwt::bus_write(uint32_t offset, unsigned width, uint32_t value)
{
    if (locked_ && offset != DWT_LAR_OFFSET && has_register(offset)) {
        // The chip ignores the core's writes behind the software lock.
        board_.report_once("DWT write while locked", "DWT " + register_at(offset)->name +
                                                         " written while the unit is locked (LAR not given " +
                                                         hex(DWT_LAR_KEY) + "): ignored (" + hex(value) + " written)");
        return;
    }
    Peripheral::bus_write(offset, width, value);
}

void Dwt::debugger_write(uint32_t offset, uint32_t value) { Peripheral::bus_write(offset, sizeof value, value); }

uint32_t Dwt::cycle_count() const
{
    if (!counting_) {
        return kept_count_;
    }
    return start_count_ + static_cast<uint32_t>(ps_to_cycles(board_.now() - started_, start_hz_));
}

bool Dwt::counting() const
{
    return demcr_ != nullptr && demcr_->trace_enabled() && (peek(DWT_CTRL_OFFSET) & DWT_CTRL_CYCCNTENA) != 0 &&
           board_.clocks().sysclk_hz != 0;
}

// The counter stops with the value it reached, or starts from the one it holds.
void Dwt::follow_counting()
{
    const bool should = counting();
    if (counting_ && !should) {
        kept_count_ = cycle_count();
        counting_ = false;
    } else if (!counting_ && should) {
        counting_ = true;
        started_ = board_.now();
        start_count_ = kept_count_;
        start_hz_ = board_.clocks().sysclk_hz;
    }
}

void Dwt::on_reset() { poke(DWT_CTRL_OFFSET, kept_ctrl_); }

}  // namespace vboard
