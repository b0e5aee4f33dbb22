// The panel's command link over SPI2, its reset line, and its command sequence.
#pragma once

#include <cstdint>

namespace display {

constexpr uint32_t SPI2 = 0x40003800;

// Configuration of an SPI block: register bits already in position, except `data_size` and
// `crc_polynomial`, which are plain values.
struct SpiInit {
    uint32_t direction;       // CFG2 COMM (18:17), CR1 HDDIR (11)
    uint32_t master;          // CFG2 MASTER (22)
    uint32_t data_size;       // CFG1 DSIZE: bits per frame - 1
    uint32_t clock_polarity;  // CFG2 CPOL (25)
    uint32_t clock_phase;     // CFG2 CPHA (24)
    uint32_t ss_management;   // CFG2 SSM (26), SSOE (29)
    uint32_t baud_prescaler;  // CFG1 MBR (30:28)
    uint32_t bit_order;       // CFG2 LSBFRST (23)
    uint32_t crc_enable;      // CFG1 CRCEN (22)
    uint32_t crc_polynomial;  // CRCPOLY, written only with the CRC on
};

void spi_init_defaults(SpiInit& config);
// 0: configured; 1: the block is enabled and was left alone.
uint32_t spi_init(uint32_t block, const SpiInit& config);
void spi_send_word(uint16_t word);

void panel_write_word(uint16_t word);
void panel_link_init();
void panel_configure();

}  // namespace display
