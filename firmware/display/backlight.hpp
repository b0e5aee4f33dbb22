// The backlight: three DAC outputs (DAC1 channels 1 and 2, DAC2 channel 1) at one level.
#pragma once

#include <cstdint>

namespace display {

constexpr uint32_t DAC1 = 0x40007400;
constexpr uint32_t DAC2 = 0x58003400;

// Configuration of one DAC channel: register bits in position for channel 1.
struct DacInit {
    uint32_t trigger;         // CR TSELx (5:2)
    uint32_t wave;            // CR WAVEx (7:6)
    uint32_t wave_amplitude;  // CR MAMPx (11:8), only with a wave
    uint32_t output_buffer;   // MCR MODEx (2:0), with the next two
    uint32_t output_connection;
    uint32_t output_mode;
};

void dac_init_defaults(DacInit& config);
// 0: configured; 1: the channel is enabled (or does not exist) and was left alone.
uint32_t dac_init(uint32_t block, uint32_t channel, const DacInit& config);

void backlight_init();
void backlight_set_level(uint32_t level);
void backlight_enable(uint32_t on);

}  // namespace display
