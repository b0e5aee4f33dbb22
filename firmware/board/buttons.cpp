#include "firmware/board/buttons.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"

namespace board {

// Bit order 0 to 9; buttons_read below reads the same pins port by port. The board's wiring,
// kept apart from the virtual board's copy on purpose: each checks the other.
const ButtonPin button_pins[BUTTON_COUNT] = {
    {GPIOA, 0x0001}, {GPIOC, 0x0002}, {GPIOC, 0x0020}, {GPIOC, 0x2000}, {GPIOD, 0x0800},
    {GPIOD, 0x8000}, {GPIOD, 0x0001}, {GPIOD, 0x4000}, {GPIOD, 0x0200}, {GPIOD, 0x0020},
};

FIRMWARE_ZERO_INIT uint32_t buttons_last_sample_ms;
FIRMWARE_ZERO_INIT ButtonMask buttons_cached;

namespace {

constexpr uint32_t SAMPLE_INTERVAL_MS = 10;

struct PinBit {
    uint32_t pin;
    ButtonMask button;
};

constexpr PinBit PORT_A_BUTTONS[] = {{0x0001, BUTTON_EXIT}};
constexpr PinBit PORT_C_BUTTONS[] = {{0x0002, BUTTON_RECOLOUR}, {0x0020, BUTTON_AUX1}, {0x2000, BUTTON_AUX2}};
constexpr PinBit PORT_D_BUTTONS[] = {{0x0800, BUTTON_LEFT}, {0x8000, BUTTON_RIGHT},   {0x0001, BUTTON_UP},
                                     {0x4000, BUTTON_DOWN}, {0x0200, BUTTON_ZOOM_IN}, {0x0020, BUTTON_ZOOM_OUT}};

// A held button pulls its input low.
template <std::size_t N>
ButtonMask held_buttons(uint32_t idr, const PinBit (&buttons)[N])
{
    ButtonMask mask = 0;
    for (const PinBit& b : buttons) {
        if ((idr & b.pin) == 0) {
            mask = static_cast<ButtonMask>(mask | b.button);
        }
    }
    return mask;
}

ButtonMask sample_buttons()
{
    const uint32_t port_a = reg::read32(GPIOA + GPIO_IDR).bits;
    const uint32_t port_c = reg::read32(GPIOC + GPIO_IDR).bits;
    const uint32_t port_d = reg::read32(GPIOD + GPIO_IDR).bits;
    return static_cast<ButtonMask>(held_buttons(port_a, PORT_A_BUTTONS) | held_buttons(port_c, PORT_C_BUTTONS) |
                                   held_buttons(port_d, PORT_D_BUTTONS));
}

}  // namespace

void buttons_init()
{
    buttons_last_sample_ms = 0;
    buttons_cached = 0;
    PinInit init{};
    pin_init_defaults(init);
    init.mode = PIN_MODE_INPUT;
    init.speed = PIN_SPEED_LOW;
    init.output_type = PIN_PUSH_PULL;
    init.pull = PIN_PULL_UP;
    init.alternate = 0;
    for (const ButtonPin& button : button_pins) {
        init.pins = button.pin;
        pin_init(button.port, init);
    }
}

ButtonMask buttons_read()
{
    // While the tick runs, the pins are read at most once every 10 ms.
    if (tick_running != 0 && tick_read() - buttons_last_sample_ms < SAMPLE_INTERVAL_MS) {
        return buttons_cached;
    }
    const ButtonMask mask = sample_buttons();
    buttons_last_sample_ms = tick_read();
    buttons_cached = mask;
    return mask;
}

}  // namespace board
