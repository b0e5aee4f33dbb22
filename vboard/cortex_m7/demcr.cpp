/*
 * Keeps the last DEMCR value written so that a reset restores it, and calls the listeners when
 * TRCENA changes.
 */
#include "vboard/cortex_m7/demcr.hpp"

namespace vboard {

namespace {

// VC_CORERESET and VC_MMERR..VC_HARDERR, the monitor bits, TRCENA.
constexpr uint32_t DEMCR_WRITABLE = 0x010F07F1;

}  // namespace

Demcr::Demcr(Placement at) : Peripheral("DEMCR", at)
{
    define("DEMCR", DEMCR_OFFSET, 0, DEMCR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        kept_ = now;
        // Rewriting TRCENA with its current value calls no listener.
        if (((before ^ now) & DEMCR_TRCENA) != 0) {
            for (const auto& listener : listeners_) {
                listener();
            }
        }
    };
}

void Demcr::on_reset() { poke(DEMCR_OFFSET, kept_); }

}  // namespace vboard
