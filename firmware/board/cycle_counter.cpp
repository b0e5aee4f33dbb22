#include "firmware/board/cycle_counter.hpp"

#include "firmware/board/dcb.hpp"
#include "firmware/board/dwt.hpp"
#include "firmware/board/reg.hpp"

namespace board {

// The unit answers only once TRCENA is set; its lock ignores the enable until the key is given.
void cycle_counter_init()
{
    reg::set_bits(dcb::DEMCR, dcb::DEMCR_TRCENA.mask());
    reg::write32(dwt::LAR, dwt::LAR_KEY);
    reg::set_bits(dwt::CTRL, dwt::CTRL_CYCCNTENA.mask());
}

uint32_t cycle_count() { return reg::read32(dwt::CYCCNT).bits; }

}  // namespace board
