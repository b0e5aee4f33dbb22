/*
 * Turns the ten button pins into one mask of held buttons and limits how often the pins are
 * sampled. buttons_init sets each pin in button_pins to an input with pull-up and clears the
 * shared time stamp and cached mask. buttons_read then returns either that cached mask or a new
 * sample, which it stores with its time for later calls. Init has to come first, because without
 * the pull-ups a released button has no defined level.
 */
#include "firmware/board/buttons.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/board/wiring.hpp"

namespace board {

namespace {

constexpr ButtonPin button_pin(wiring::Pin pin) { return ButtonPin{port_of(pin), wiring::mask_of(pin)}; }

}  // namespace

// Bit order 0 to 9; buttons_read below reads the same pins port by port.
const ButtonPin button_pins[BUTTON_COUNT] = {
    button_pin(wiring::BUTTON_EXIT),     button_pin(wiring::BUTTON_RECOLOUR), button_pin(wiring::BUTTON_AUX1),
    button_pin(wiring::BUTTON_AUX2),     button_pin(wiring::BUTTON_LEFT),     button_pin(wiring::BUTTON_RIGHT),
    button_pin(wiring::BUTTON_UP),       button_pin(wiring::BUTTON_DOWN),     button_pin(wiring::BUTTON_ZOOM_IN),
    button_pin(wiring::BUTTON_ZOOM_OUT),
};

FIRMWARE_ZERO_INIT uint32_t buttons_last_sample_ms;
FIRMWARE_ZERO_INIT ButtonMask buttons_cached;

namespace {

// In ticks of 1 ms: after a sample at tick 100, calls at 101 to 109 get the cached mask and a call
// at 110 reads the pins again.
constexpr uint32_t SAMPLE_INTERVAL_MS = 10;

struct PinBit {
    uint32_t pin;
    ButtonMask button;
};

using wiring::mask_of;
constexpr PinBit PORT_A_BUTTONS[] = {{mask_of(wiring::BUTTON_EXIT), BUTTON_EXIT}};
constexpr PinBit PORT_C_BUTTONS[] = {{mask_of(wiring::BUTTON_RECOLOUR), BUTTON_RECOLOUR},
                                     {mask_of(wiring::BUTTON_AUX1), BUTTON_AUX1},
                                     {mask_of(wiring::BUTTON_AUX2), BUTTON_AUX2}};
constexpr PinBit PORT_D_BUTTONS[] = {{mask_of(wiring::BUTTON_LEFT), BUTTON_LEFT},
                                     {mask_of(wiring::BUTTON_RIGHT), BUTTON_RIGHT},
                                     {mask_of(wiring::BUTTON_UP), BUTTON_UP},
                                     {mask_of(wiring::BUTTON_DOWN), BUTTON_DOWN},
                                     {mask_of(wiring::BUTTON_ZOOM_IN), BUTTON_ZOOM_IN},
                                     {mask_of(wiring::BUTTON_ZOOM_OUT), BUTTON_ZOOM_OUT}};
// The port tables hold only pin masks, so a button rewired to another port would be tested against
// the wrong input register. button_pins follows such a change by itself through port_of; these
// tables do not.
static_assert(wiring::BUTTON_EXIT.port == 'A' && wiring::BUTTON_RECOLOUR.port == 'C' &&
                  wiring::BUTTON_AUX1.port == 'C' && wiring::BUTTON_AUX2.port == 'C' &&
                  wiring::BUTTON_LEFT.port == 'D' && wiring::BUTTON_RIGHT.port == 'D' &&
                  wiring::BUTTON_UP.port == 'D' && wiring::BUTTON_DOWN.port == 'D' &&
                  wiring::BUTTON_ZOOM_IN.port == 'D' && wiring::BUTTON_ZOOM_OUT.port == 'D',
              "the buttons are read port by port: A, then C, then D");

// A held button pulls its input low.
template <std::size_t N>
ButtonMask held_buttons(uint32_t idr, const PinBit (&buttons)[N])
{
    ButtonMask mask = 0;
    for (const PinBit& b : buttons) {
        // With pin mask 0x0010, an input value of 0xFFEF gives 0 here, so the button counts as
        // held.
        if ((idr & b.pin) == 0) {
            mask = static_cast<ButtonMask>(mask | b.button);
        }
    }
    return mask;
}

// Reads each port once, so buttons on one port are seen at the same instant. The button bits are
// distinct, so OR merges the three results without loss.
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
    // With the tick running and still below 10, buttons_read returns the cleared mask without
    // looking at the pins.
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
