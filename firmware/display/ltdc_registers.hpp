// LCD-TFT controller (LTDC): register addresses and the fields the firmware programs.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace display {

constexpr uint32_t LTDC = 0x50001000;
constexpr uint32_t LTDC_SSCR = LTDC + 0x08;
constexpr uint32_t LTDC_BPCR = LTDC + 0x0C;
constexpr uint32_t LTDC_AWCR = LTDC + 0x10;
constexpr uint32_t LTDC_TWCR = LTDC + 0x14;
constexpr uint32_t LTDC_GCR = LTDC + 0x18;
constexpr uint32_t LTDC_SRCR = LTDC + 0x24;
constexpr uint32_t LTDC_BCCR = LTDC + 0x2C;
constexpr uint32_t LTDC_CDSR = LTDC + 0x48;

// The two fields of each timing register: horizontal in 27:16, vertical in 10:0.
constexpr reg::Field LTDC_TIMING_H{16, 12};
constexpr reg::Field LTDC_TIMING_V{0, 11};

// SRCR: reload the shadow registers at once, or at the next vertical blanking.
constexpr uint32_t LTDC_SRCR_IMR = 1U << 0;
constexpr uint32_t LTDC_SRCR_VBR = 1U << 1;
constexpr reg::Field LTDC_SRCR_VBR_FIELD = reg::bit(1);

// Layer register blocks, and register offsets from a block's LxCR.
constexpr uint32_t LTDC_LAYER1 = LTDC + 0x84;
constexpr uint32_t LTDC_LAYER2 = LTDC + 0x104;
constexpr uint32_t LTDC_LX_CR = 0x00;
constexpr uint32_t LTDC_LX_WHPCR = 0x04;
constexpr uint32_t LTDC_LX_WVPCR = 0x08;
constexpr uint32_t LTDC_LX_PFCR = 0x10;
constexpr uint32_t LTDC_LX_CACR = 0x14;
constexpr uint32_t LTDC_LX_DCCR = 0x18;
constexpr uint32_t LTDC_LX_BFCR = 0x1C;
constexpr uint32_t LTDC_LX_CFBAR = 0x28;
constexpr uint32_t LTDC_LX_CFBLR = 0x2C;
constexpr uint32_t LTDC_LX_CFBLNR = 0x30;

constexpr reg::Field LTDC_LX_CR_LEN = reg::bit(0);
constexpr reg::Field LTDC_LX_WH_START{0, 12};   // WHSTPOS
constexpr reg::Field LTDC_LX_WH_STOP{16, 12};   // WHSPPOS
constexpr reg::Field LTDC_LX_WV_START{0, 11};   // WVSTPOS
constexpr reg::Field LTDC_LX_WV_STOP{16, 11};   // WVSPPOS
constexpr reg::Field LTDC_LX_PFCR_PF{0, 3};
constexpr reg::Field LTDC_LX_CFBLR_CFBLL{0, 13};
constexpr reg::Field LTDC_LX_CFBLR_CFBP{16, 13};
constexpr reg::Field LTDC_LX_CFBLNR_CFBLNBR{0, 11};

}  // namespace display
