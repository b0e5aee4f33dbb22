// LCD-TFT controller (LTDC): register addresses and the fields the firmware programs.
// Transcribed from the reference manual apart from the virtual board's copy, on purpose: each checks the other.
#pragma once

#include <cstdint>

#include "firmware/board/reg.hpp"

namespace display {

constexpr uint32_t LTDC = 0x50001000;

// Register layouts. The four timing registers share one.
struct LtdcTiming;
struct LtdcGcr;
struct LtdcSrcr;
struct LtdcBccr;
struct LtdcCdsr;
struct LtdcLxCr;
struct LtdcLxWhpcr;
struct LtdcLxWvpcr;
struct LtdcLxPfcr;
struct LtdcLxCacr;
struct LtdcLxDccr;
struct LtdcLxBfcr;
struct LtdcLxCfbar;
struct LtdcLxCfblr;
struct LtdcLxCfblnr;

constexpr reg::Register<LtdcTiming> LTDC_SSCR{LTDC + 0x08};
constexpr reg::Register<LtdcTiming> LTDC_BPCR{LTDC + 0x0C};
constexpr reg::Register<LtdcTiming> LTDC_AWCR{LTDC + 0x10};
constexpr reg::Register<LtdcTiming> LTDC_TWCR{LTDC + 0x14};
constexpr reg::Register<LtdcGcr> LTDC_GCR{LTDC + 0x18};
constexpr reg::Register<LtdcSrcr> LTDC_SRCR{LTDC + 0x24};
constexpr reg::Register<LtdcBccr> LTDC_BCCR{LTDC + 0x2C};
constexpr reg::Register<LtdcCdsr> LTDC_CDSR{LTDC + 0x48};

// The two fields of each timing register: horizontal in 27:16, vertical in 10:0.
constexpr reg::Field<LtdcTiming> LTDC_TIMING_H{16, 12};
constexpr reg::Field<LtdcTiming> LTDC_TIMING_V{0, 11};

// SRCR: reload the shadow registers at once, or at the next vertical blanking.
constexpr reg::Field<LtdcSrcr> LTDC_SRCR_IMR{reg::bit(0)};
constexpr reg::Field<LtdcSrcr> LTDC_SRCR_VBR{reg::bit(1)};

// Layer register blocks, and register offsets from a block's LxCR.
constexpr uint32_t LTDC_LAYER1 = LTDC + 0x84;
constexpr uint32_t LTDC_LAYER2 = LTDC + 0x104;
constexpr reg::Offset<LtdcLxCr> LTDC_LX_CR{0x00};
constexpr reg::Offset<LtdcLxWhpcr> LTDC_LX_WHPCR{0x04};
constexpr reg::Offset<LtdcLxWvpcr> LTDC_LX_WVPCR{0x08};
constexpr reg::Offset<LtdcLxPfcr> LTDC_LX_PFCR{0x10};
constexpr reg::Offset<LtdcLxCacr> LTDC_LX_CACR{0x14};
constexpr reg::Offset<LtdcLxDccr> LTDC_LX_DCCR{0x18};
constexpr reg::Offset<LtdcLxBfcr> LTDC_LX_BFCR{0x1C};
constexpr reg::Offset<LtdcLxCfbar> LTDC_LX_CFBAR{0x28};
constexpr reg::Offset<LtdcLxCfblr> LTDC_LX_CFBLR{0x2C};
constexpr reg::Offset<LtdcLxCfblnr> LTDC_LX_CFBLNR{0x30};

constexpr reg::Field<LtdcLxCr> LTDC_LX_CR_LEN{reg::bit(0)};
constexpr reg::Field<LtdcLxWhpcr> LTDC_LX_WH_START{0, 12};  // WHSTPOS
constexpr reg::Field<LtdcLxWhpcr> LTDC_LX_WH_STOP{16, 12};  // WHSPPOS
constexpr reg::Field<LtdcLxWvpcr> LTDC_LX_WV_START{0, 11};  // WVSTPOS
constexpr reg::Field<LtdcLxWvpcr> LTDC_LX_WV_STOP{16, 11};  // WVSPPOS
constexpr reg::Field<LtdcLxPfcr> LTDC_LX_PFCR_PF{0, 3};
constexpr reg::Field<LtdcLxCfblr> LTDC_LX_CFBLR_CFBLL{0, 13};
constexpr reg::Field<LtdcLxCfblr> LTDC_LX_CFBLR_CFBP{16, 13};
constexpr reg::Field<LtdcLxCfblnr> LTDC_LX_CFBLNR_CFBLNBR{0, 11};

// CFBAR holds the frame buffer's whole address.
[[nodiscard]] constexpr reg::Value<LtdcLxCfbar> frame_buffer_at(uint32_t address)
{
    return reg::Value<LtdcLxCfbar>{address};
}

}  // namespace display
