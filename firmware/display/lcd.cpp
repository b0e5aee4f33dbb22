/*
 * Brings up the LCD-TFT controller: lcd_controller_init routes the pins, turns on the clock,
 * programs polarities, timing, background and both layers' blending, then enables the controller
 * and reloads its shadow registers. The pin table comes from the board's wiring definitions, and
 * the timing constants are running sums of the panel's sync, porch and active sizes.
 * layer_blending_defaults can also be called alone, but it leaves the reload to its caller.
 * vsync_active samples a status bit once and does not wait.
 */
#include "firmware/display/lcd.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/wiring.hpp"
#include "firmware/display/ltdc_registers.hpp"

namespace display {

namespace {

// Panel timing as the controller holds it: accumulated widths minus one.
constexpr uint32_t HSYNC_WIDTH = 10;
constexpr uint32_t VSYNC_HEIGHT = 2;
constexpr uint32_t H_BACK_PORCH = 51;
constexpr uint32_t V_BACK_PORCH = 6;
constexpr uint32_t ACTIVE_WIDTH = LCD_ACTIVE_WIDTH;
constexpr uint32_t ACTIVE_HEIGHT = LCD_ACTIVE_HEIGHT;
static_assert(ACTIVE_WIDTH == board::memory::FRAMEBUFFER_WIDTH && ACTIVE_HEIGHT == board::memory::FRAMEBUFFER_HEIGHT,
              "a frame buffer holds exactly the panel's active area");
constexpr uint32_t H_FRONT_PORCH = 14;
constexpr uint32_t V_FRONT_PORCH = 8;

// Only the first sum subtracts one; the later ones carry it along. A line is thus 10 + 51 + 320 +
// 14 = 395 pixel clocks for a stored 394, and a frame 2 + 6 + 240 + 8 = 256 lines for a stored
// 255.
constexpr uint32_t SSCR_H = HSYNC_WIDTH - 1U;        // 9
constexpr uint32_t SSCR_V = VSYNC_HEIGHT - 1U;       // 1
constexpr uint32_t BPCR_H = SSCR_H + H_BACK_PORCH;   // 60
constexpr uint32_t BPCR_V = SSCR_V + V_BACK_PORCH;   // 7
constexpr uint32_t AWCR_H = BPCR_H + ACTIVE_WIDTH;   // 380
constexpr uint32_t AWCR_V = BPCR_V + ACTIVE_HEIGHT;  // 247
constexpr uint32_t TWCR_H = AWCR_H + H_FRONT_PORCH;  // 394
constexpr uint32_t TWCR_V = AWCR_V + V_FRONT_PORCH;  // 255

// GCR 31:28: HSPOL, VSPOL, DEPOL active low, PCPOL inverted.
enum Polarities : uint32_t { PCPOL_ONLY = 0x1 };
// The value 1 in this four-bit field sets bit 28 alone and writes zeros to the three polarities
// above it.
constexpr reg::Field<LtdcGcr, Polarities> GCR_POLARITIES{28, 4};
constexpr reg::Field<LtdcGcr> GCR_LTDCEN{reg::bit(0)};
constexpr reg::Field<LtdcBccr> BCCR_RGB{0, 24};

constexpr uint32_t LAYER_BLOCK_STRIDE = LTDC_LAYER2 - LTDC_LAYER1;
constexpr reg::Field<LtdcLxCacr> LX_CACR_CONSTA{0, 8};
enum Bf1 : uint32_t { BF1_PIXEL_TIMES_CONSTANT_ALPHA = 6 };
enum Bf2 : uint32_t { BF2_ONE_MINUS_PIXEL_TIMES_CONSTANT_ALPHA = 7 };
constexpr reg::Field<LtdcLxBfcr, Bf1> LX_BFCR_BF1{8, 3};
constexpr reg::Field<LtdcLxBfcr, Bf2> LX_BFCR_BF2{0, 3};

constexpr reg::Field<LtdcCdsr> CDSR_VSYNCS{reg::bit(2)};

void lcd_pins_init()
{
    board::PinInit init{};
    board::pin_init_defaults(init);
    init.mode = board::PIN_MODE_ALTERNATE;
    init.speed = board::PIN_SPEED_LOW;
    init.output_type = board::PIN_PUSH_PULL;
    init.pull = board::PIN_PULL_NONE;
    // One record serves all pins: only the pin mask and alternate number change between entries.
    for (const LcdPin& entry : LCD_PINS) {
        init.pins = entry.pins;
        init.alternate = entry.alternate;
        (void)board::pin_init(entry.port, init);
    }
}

void write_timing(reg::Register<LtdcTiming> timing, uint32_t horizontal, uint32_t vertical)
{
    reg::modify(timing, LTDC_TIMING_H.mask() | LTDC_TIMING_V.mask(),
                LTDC_TIMING_H(horizontal) | LTDC_TIMING_V(vertical));
}

void panel_timing_init()
{
    write_timing(LTDC_SSCR, SSCR_H, SSCR_V);
    write_timing(LTDC_BPCR, BPCR_H, BPCR_V);
    write_timing(LTDC_AWCR, AWCR_H, AWCR_V);
    write_timing(LTDC_TWCR, TWCR_H, TWCR_V);
}

}  // namespace

namespace {

constexpr LcdPin lcd_pin(board::wiring::AlternatePin wire)
{
    return LcdPin{board::port_of(wire.pin), board::wiring::mask_of(wire.pin), wire.alternate};
}

}  // namespace

// A missing entry would still compile: it would be zero-filled, and lcd_pins_init would hand port
// 0 to pin_init.
const LcdPin LCD_PINS[LCD_PIN_COUNT] = {
    lcd_pin(board::wiring::LCD_CLOCK), lcd_pin(board::wiring::LCD_DATA_ENABLE), lcd_pin(board::wiring::LCD_HSYNC),
    lcd_pin(board::wiring::LCD_VSYNC), lcd_pin(board::wiring::LCD_R2),          lcd_pin(board::wiring::LCD_R3),
    lcd_pin(board::wiring::LCD_R4),    lcd_pin(board::wiring::LCD_R5),          lcd_pin(board::wiring::LCD_R6),
    lcd_pin(board::wiring::LCD_R7),    lcd_pin(board::wiring::LCD_G2),          lcd_pin(board::wiring::LCD_G3),
    lcd_pin(board::wiring::LCD_G4),    lcd_pin(board::wiring::LCD_G5),          lcd_pin(board::wiring::LCD_G6),
    lcd_pin(board::wiring::LCD_G7),    lcd_pin(board::wiring::LCD_B2),          lcd_pin(board::wiring::LCD_B3),
    lcd_pin(board::wiring::LCD_B4),    lcd_pin(board::wiring::LCD_B5),          lcd_pin(board::wiring::LCD_B6),
    lcd_pin(board::wiring::LCD_B7),
};

void lcd_controller_init()
{
    lcd_pins_init();
    // The controller's registers respond only once its clock runs, so this precedes the register
    // writes below.
    board::rcc::enable(board::rcc::LTDC);
    reg::write_field(LTDC_GCR, GCR_POLARITIES, PCPOL_ONLY);
    panel_timing_init();
    reg::write_field(LTDC_BCCR, BCCR_RGB, 0);
    layer_blending_defaults(1);
    layer_blending_defaults(2);
    reg::set_bits(LTDC_GCR, GCR_LTDCEN.mask());
    // Layer registers are shadowed, so the blending settings take effect only through a reload;
    // the immediate one does not wait for a vertical blank.
    reg::write32(LTDC_SRCR, LTDC_SRCR_IMR.mask());
}

void layer_blending_defaults(uint32_t n)
{
    // Only the two layers have register blocks; any other number would write elsewhere.
    if (n != 1U && n != 2U) {
        return;
    }
    // For n = 2 this is LTDC_LAYER1 + 1 * 0x80, which equals LTDC_LAYER2.
    const uint32_t block = LTDC_LAYER1 + (n - 1U) * LAYER_BLOCK_STRIDE;
    reg::write32(block + LTDC_LX_DCCR, reg::ALL_CLEAR);
    // Setting all eight bits gives a constant alpha of 255, so the factors below reduce to the
    // pixel's own alpha and its complement.
    reg::set_bits(block + LTDC_LX_CACR, LX_CACR_CONSTA.mask());
    reg::modify(block + LTDC_LX_BFCR, LX_BFCR_BF1.mask() | LX_BFCR_BF2.mask(),
                LX_BFCR_BF1(BF1_PIXEL_TIMES_CONSTANT_ALPHA) | LX_BFCR_BF2(BF2_ONE_MINUS_PIXEL_TIMES_CONSTANT_ALPHA));
}

uint32_t vsync_active() { return reg::read_field(LTDC_CDSR, CDSR_VSYNCS); }

}  // namespace display
