// The board's wiring: which pin of the chip carries which signal, and which button.
//
// The firmware's pin set-up, its buttons, its display and its analog input take their pins from
// here, and mandelsim names the wires of its dumps by them. The virtual board keeps its own copy
// of the wiring (the panel's and the buttons' models in vboard/off_chip/), on purpose: each
// checks the other.
//
// Plain data only: the tools on the host include it too.
#pragma once

#include <cstdint>

namespace board::wiring {

// A pin of the chip and what it does on this board: its port's letter, its number in the port,
// and the signal's short name (the name a wire dump gives it after the pin: "PB13_SCK").
struct Pin {
    char port;
    unsigned number;
    const char* function;
};

// A pin that a peripheral drives through the pin multiplexer, and the multiplexer's choice.
struct AlternatePin {
    Pin pin;
    uint32_t alternate;
};

// The panel's command link on SPI2, and the panel's reset; both lines are active low.
constexpr uint32_t SPI2_ALTERNATE = 5;
constexpr Pin PANEL_CHIP_SELECT{'B', 12, "CS"};
constexpr Pin PANEL_RESET{'D', 8, "RESET"};
constexpr AlternatePin PANEL_CLOCK{{'B', 13, "SCK"}, SPI2_ALTERNATE};
constexpr AlternatePin PANEL_DATA{{'B', 15, "MOSI"}, SPI2_ALTERNATE};

// The display's three control lines, in the order the bring-up switches them: the first pulsed
// high once, the second raised, the third lowered.
constexpr Pin CONTROL_1{'E', 8, "CTRL"};
constexpr Pin CONTROL_2{'D', 4, "CTRL"};
constexpr Pin CONTROL_3{'D', 1, "CTRL"};

// The LCD-TFT controller's 22 pins: clock, data enable, the syncs, and the six top bits of each
// colour. Most take alternate function 14; the others are where the multiplexer puts that signal
// on that pin.
constexpr AlternatePin LCD_CLOCK{{'B', 14, "PCLK"}, 14};
constexpr AlternatePin LCD_DATA_ENABLE{{'E', 13, "DE"}, 14};
constexpr AlternatePin LCD_HSYNC{{'C', 6, "HSYNC"}, 14};
constexpr AlternatePin LCD_VSYNC{{'A', 7, "VSYNC"}, 14};
constexpr AlternatePin LCD_R2{{'C', 10, "R2"}, 14};
constexpr AlternatePin LCD_R3{{'B', 0, "R3"}, 9};
constexpr AlternatePin LCD_R4{{'A', 11, "R4"}, 14};
constexpr AlternatePin LCD_R5{{'A', 9, "R5"}, 14};
constexpr AlternatePin LCD_R6{{'A', 8, "R6"}, 14};
constexpr AlternatePin LCD_R7{{'E', 15, "R7"}, 14};
constexpr AlternatePin LCD_G2{{'C', 0, "G2"}, 11};
constexpr AlternatePin LCD_G3{{'C', 9, "G3"}, 10};
constexpr AlternatePin LCD_G4{{'B', 10, "G4"}, 14};
constexpr AlternatePin LCD_G5{{'B', 11, "G5"}, 14};
constexpr AlternatePin LCD_G6{{'C', 7, "G6"}, 14};
constexpr AlternatePin LCD_G7{{'D', 3, "G7"}, 14};
constexpr AlternatePin LCD_B2{{'D', 6, "B2"}, 14};
constexpr AlternatePin LCD_B3{{'D', 10, "B3"}, 14};
constexpr AlternatePin LCD_B4{{'A', 10, "B4"}, 12};
constexpr AlternatePin LCD_B5{{'B', 5, "B5"}, 11};
constexpr AlternatePin LCD_B6{{'B', 8, "B6"}, 14};
constexpr AlternatePin LCD_B7{{'D', 2, "B7"}, 9};
constexpr uint32_t LCD_PIN_COUNT = 22;

// The backlight: three DAC outputs driven to one level (the DACs' own pins, no multiplexer).
constexpr Pin BACKLIGHT_DAC1_OUT1{'A', 4, "DAC1_OUT1"};
constexpr Pin BACKLIGHT_DAC1_OUT2{'A', 5, "DAC1_OUT2"};
constexpr Pin BACKLIGHT_DAC2_OUT1{'A', 6, "DAC2_OUT1"};

// The ten push buttons, each pulling its input low while held, in the order of their bits in
// a button mask (buttons.hpp): bit 0 is EXIT.
constexpr Pin BUTTON_EXIT{'A', 0, "EXIT"};
constexpr Pin BUTTON_RECOLOUR{'C', 1, "RECOLOUR"};
constexpr Pin BUTTON_AUX1{'C', 5, "AUX1"};
constexpr Pin BUTTON_AUX2{'C', 13, "AUX2"};
constexpr Pin BUTTON_LEFT{'D', 11, "LEFT"};
constexpr Pin BUTTON_RIGHT{'D', 15, "RIGHT"};
constexpr Pin BUTTON_UP{'D', 0, "UP"};
constexpr Pin BUTTON_DOWN{'D', 14, "DOWN"};
constexpr Pin BUTTON_ZOOM_IN{'D', 9, "ZOOM_IN"};
constexpr Pin BUTTON_ZOOM_OUT{'D', 5, "ZOOM_OUT"};
constexpr Pin BUTTONS[] = {BUTTON_EXIT,  BUTTON_RECOLOUR, BUTTON_AUX1, BUTTON_AUX2,    BUTTON_LEFT,
                           BUTTON_RIGHT, BUTTON_UP,       BUTTON_DOWN, BUTTON_ZOOM_IN, BUTTON_ZOOM_OUT};

// The analog input: ADC1/ADC2 input channel 4 on PC4, and two digital inputs set up beside it.
constexpr Pin ANALOG_INPUT{'C', 4, "ADC12_INP4"};
constexpr unsigned ANALOG_INPUT_CHANNEL = 4;
constexpr Pin DIGITAL_INPUT_1{'A', 2, "IN"};
constexpr Pin DIGITAL_INPUT_2{'E', 7, "IN"};

// A pin as the bit that stands for it in a port's registers of one bit per pin.
[[nodiscard]] constexpr uint32_t mask_of(Pin pin) { return 1U << pin.number; }

}  // namespace board::wiring
