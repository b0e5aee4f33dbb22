/*
 * Drives the panel's command link: a transmit-only SPI master sending 16-bit words, with chip
 * select and reset worked as plain GPIO outputs. panel_link_init must run first; it sets up the
 * pins, clock and SPI block, pulses the reset and starts the transfer. panel_configure then sends
 * the command table through panel_write_word, which wraps each word in its own chip-select pulse.
 * spi_init takes a block address, while the sending functions are tied to SPI2. Waits and delays
 * block the caller.
 */
#include "firmware/display/panel.hpp"

#include "firmware/board/gpio.hpp"
#include "firmware/board/pins.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "firmware/board/wiring.hpp"

namespace display {

namespace {

struct SpiCr1;
struct SpiCfg1;
struct SpiCfg2;
struct SpiSr;
struct SpiIfcr;
struct SpiTxdr;
struct SpiCrcpoly;
struct SpiI2scfgr;
constexpr reg::Offset<SpiCr1> SPI_CR1{0x00};
constexpr reg::Offset<SpiCfg1> SPI_CFG1{0x08};
constexpr reg::Offset<SpiCfg2> SPI_CFG2{0x0C};
constexpr reg::Offset<SpiSr> SPI_SR{0x14};
constexpr reg::Offset<SpiIfcr> SPI_IFCR{0x18};
constexpr reg::Offset<SpiTxdr> SPI_TXDR{0x20};
constexpr reg::Offset<SpiCrcpoly> SPI_CRCPOLY{0x40};
constexpr reg::Offset<SpiI2scfgr> SPI_I2SCFGR{0x50};

constexpr reg::Field<SpiCr1> CR1_SPE{reg::bit(0)};
constexpr reg::Field<SpiCr1> CR1_CSTART{reg::bit(9)};
constexpr reg::Field<SpiCr1> CR1_HDDIR{reg::bit(11)};
constexpr reg::Field<SpiCr1> CR1_SSI{reg::bit(12)};
// CFG1 keeps everything but DSIZE, CRCEN and MBR.
constexpr reg::Value<SpiCfg1> CFG1_KEEP{0x8FBFFFE0};
// CFG2 keeps everything but COMM, MASTER, LSBFRST, CPHA, CPOL, SSM and SSOE.
constexpr reg::Value<SpiCfg2> CFG2_KEEP{0xD839FFFF};
constexpr reg::Field<SpiCfg2> CFG2_SP{19, 3};
constexpr reg::Field<SpiCfg2> CFG2_SSM{reg::bit(26)};
constexpr reg::Field<SpiCfg2> CFG2_SSIOP{reg::bit(28)};
constexpr reg::Field<SpiCfg2> CFG2_SSOM{reg::bit(30)};
constexpr reg::Field<SpiCfg2> CFG2_MASTER{reg::bit(22)};
constexpr reg::Field<SpiCfg1> CFG1_CRCEN{reg::bit(22)};
constexpr reg::Field<SpiI2scfgr> I2SCFGR_I2SMOD{reg::bit(0)};
constexpr reg::Field<SpiSr> SR_TXP{reg::bit(1)};
constexpr reg::Field<SpiSr> SR_TXC{reg::bit(12)};
constexpr reg::Field<SpiIfcr> IFCR_OVRC{reg::bit(6)};

// Frame sizes are stored as bits minus one: 7 means 8-bit frames, and the panel's 15 means 16-bit
// ones.
constexpr uint32_t SPI_DEFAULT_DATA_SIZE = 7;
constexpr uint32_t SPI_DEFAULT_CRC_POLYNOMIAL = 7;
// The record holds its register bits in position (panel.hpp); these are such values.
enum Comm : uint32_t { COMM_TRANSMIT_ONLY = 1 };
enum Mbr : uint32_t { MBR_DIV16 = 3 };
constexpr reg::Field<SpiCfg2, Comm> CFG2_COMM{17, 2};
constexpr reg::Field<SpiCfg1, Mbr> CFG1_MBR{28, 3};
constexpr uint32_t PANEL_DIRECTION_TRANSMIT_ONLY = CFG2_COMM(COMM_TRANSMIT_ONLY).bits;
constexpr uint32_t PANEL_MASTER = CFG2_MASTER.mask().bits;
constexpr uint32_t PANEL_DATA_SIZE = 15;
constexpr uint32_t PANEL_SS_SOFTWARE = CFG2_SSM.mask().bits;
// MBR 3 at bit 28 is 0x30000000 and divides the SPI kernel clock by 2^(3+1) = 16.
constexpr uint32_t PANEL_PRESCALER_16 = CFG1_MBR(MBR_DIV16).bits;

using board::wiring::PANEL_CHIP_SELECT;
using board::wiring::PANEL_CLOCK;
using board::wiring::PANEL_DATA;
using board::wiring::PANEL_RESET;
static_assert(PANEL_CLOCK.pin.port == PANEL_DATA.pin.port && PANEL_CLOCK.alternate == PANEL_DATA.alternate,
              "the link's clock and data are set up together");
constexpr uint32_t SPI2_PINS = board::wiring::mask_of(PANEL_CLOCK.pin) | board::wiring::mask_of(PANEL_DATA.pin);

constexpr uint32_t RESET_PULSE_MS = 10;
constexpr uint32_t RESET_RECOVERY_MS = 10;

struct PanelCommand {
    uint16_t word;
    uint32_t then_wait_ms;  // 0: the next word follows at once
};

// Sent from first to last, each pause following its word. The pauses add up to 10 + 2 + 2 + 2 + 2
// = 18 ms.
constexpr PanelCommand PANEL_COMMANDS[] = {
    {0x0880, 10}, {0x6E80, 0}, {0x8080, 2}, {0x6800, 0}, {0xD000, 2},
    {0x1B00, 0},  {0xE000, 2}, {0x6A80, 0}, {0x8000, 2}, {0x1480, 0},
};

// Both lines are active low.
void chip_select(bool asserted)
{
    // A BSRR write changes just the addressed pin without a read-modify-write, so the port's other
    // outputs keep their levels.
    reg::write32(board::port_of(PANEL_CHIP_SELECT) + board::GPIO_BSRR,
                 asserted ? board::bsrr_reset(PANEL_CHIP_SELECT.number) : board::bsrr_set(PANEL_CHIP_SELECT.number));
}

void panel_reset(bool asserted)
{
    reg::write32(board::port_of(PANEL_RESET) + board::GPIO_BSRR,
                 asserted ? board::bsrr_reset(PANEL_RESET.number) : board::bsrr_set(PANEL_RESET.number));
}

// Each line's latch is set high before it becomes an output, so it never glitches low.
void link_pins_init()
{
    board::PinInit init{};
    board::pin_init_defaults(init);
    init.speed = board::PIN_SPEED_LOW;
    init.output_type = board::PIN_PUSH_PULL;
    init.pull = board::PIN_PULL_NONE;

    chip_select(false);
    init.pins = board::wiring::mask_of(PANEL_CHIP_SELECT);
    init.mode = board::PIN_MODE_OUTPUT;
    init.alternate = 0;
    (void)board::pin_init(board::port_of(PANEL_CHIP_SELECT), init);

    panel_reset(false);
    init.pins = board::wiring::mask_of(PANEL_RESET);
    (void)board::pin_init(board::port_of(PANEL_RESET), init);

    // One call covers clock and data, which works only while both share a port and alternate
    // number; the static_assert above enforces that.
    init.pins = SPI2_PINS;
    init.mode = board::PIN_MODE_ALTERNATE;
    init.alternate = PANEL_CLOCK.alternate;
    (void)board::pin_init(board::port_of(PANEL_CLOCK.pin), init);
}

SpiInit panel_spi_config()
{
    SpiInit config{};
    spi_init_defaults(config);
    config.direction = PANEL_DIRECTION_TRANSMIT_ONLY;
    config.master = PANEL_MASTER;
    config.data_size = PANEL_DATA_SIZE;
    config.clock_polarity = 0;
    config.clock_phase = 0;
    config.ss_management = PANEL_SS_SOFTWARE;
    config.baud_prescaler = PANEL_PRESCALER_16;
    config.bit_order = 0;
    config.crc_enable = 0;
    config.crc_polynomial = 0;
    return config;
}

// Holds the caller for about 20 ms: 10 with reset low, then 10 for the panel to recover before a
// command may follow.
void pulse_panel_reset()
{
    panel_reset(true);
    board::delay_ms(RESET_PULSE_MS);
    panel_reset(false);
    board::delay_ms(RESET_RECOVERY_MS);
}

}  // namespace

void spi_init_defaults(SpiInit& config)
{
    config.direction = 0;
    config.master = 0;
    config.data_size = SPI_DEFAULT_DATA_SIZE;
    config.clock_polarity = 0;
    config.clock_phase = 0;
    config.ss_management = 0;
    config.baud_prescaler = 0;
    config.bit_order = 0;
    config.crc_enable = 0;
    config.crc_polynomial = SPI_DEFAULT_CRC_POLYNOMIAL;
}

// Order matters here: SSI goes up before CFG2 makes the block a master. The block is still
// disabled on return, so the caller can make further CFG2 changes before setting SPE.
uint32_t spi_init(uint32_t block, const SpiInit& config)
{
    // An enabled block refuses configuration changes; leave it as it is.
    if (reg::read_field(block + SPI_CR1, CR1_SPE) != 0) {
        return 1;
    }
    // The fields arrive in position, so OR alone combines them; data_size needs no shift because
    // DSIZE starts at bit 0.
    reg::modify(block + SPI_CFG1, ~CFG1_KEEP,
                reg::Value<SpiCfg1>{config.baud_prescaler | config.crc_enable | config.data_size});
    // With software slave select the master must see its own SS high, or it faults (MODF).
    const bool ss_active_low = reg::read_field(block + SPI_CFG2, CFG2_SSIOP) == 0;
    // These compare whole values: an ss_management that also carried SSOE would not match, and SSI
    // would stay as it was.
    if (ss_active_low && config.ss_management == CFG2_SSM.mask().bits && config.master == CFG2_MASTER.mask().bits) {
        reg::set_bits(block + SPI_CR1, CR1_SSI.mask());
    }
    reg::modify(block + SPI_CFG2, ~CFG2_KEEP,
                reg::Value<SpiCfg2>{config.ss_management | config.clock_polarity | config.clock_phase |
                                    config.bit_order | config.master} |
                    (reg::Value<SpiCfg2>{config.direction} & CFG2_COMM.mask()));
    // The direction value holds bits for two registers, so each write keeps only its own share.
    // The panel's 0x20000 sets COMM to 1 above and clears HDDIR here.
    reg::modify(block + SPI_CR1, CR1_HDDIR.mask(), reg::Value<SpiCr1>{config.direction} & CR1_HDDIR.mask());
    if (config.crc_enable == CFG1_CRCEN.mask().bits) {
        reg::write32(block + SPI_CRCPOLY, reg::Value<SpiCrcpoly>{config.crc_polynomial});
    }
    reg::clear_bits(block + SPI_I2SCFGR, I2SCFGR_I2SMOD.mask());
    return 0;
}

void spi_send_word(uint16_t word)
{
    // TXP signals room for a packet in the transmit FIFO. The function returns once the word is
    // queued, possibly before it has been shifted out.
    reg::wait_field(SPI2 + SPI_SR, SR_TXP, 1);
    // The access width sets how much enters the FIFO: a 16-bit store queues exactly one 16-bit
    // frame.
    reg::write16(SPI2 + SPI_TXDR, word);
    reg::set_bits(SPI2 + SPI_IFCR, IFCR_OVRC.mask());
}

void panel_write_word(uint16_t word)
{
    chip_select(true);
    spi_send_word(word);
    // The chip select may rise only once the last bit has left the wire.
    reg::wait_field(SPI2 + SPI_SR, SR_TXC, 1);
    chip_select(false);
}

void panel_link_init()
{
    link_pins_init();
    board::rcc::enable(board::rcc::SPI2);
    (void)spi_init(SPI2, panel_spi_config());
    // CFG2 must be finished before SPE is set, since an enabled block locks it.
    reg::clear_bits(SPI2 + SPI_CFG2, CFG2_SP.mask());
    reg::set_bits(SPI2 + SPI_CFG2, CFG2_SSOM.mask());
    reg::set_bits(SPI2 + SPI_CR1, CR1_SPE.mask());
    chip_select(false);
    pulse_panel_reset();
    // CSTART takes effect only with SPE set. It is raised once here and not per word, so later
    // words just enter the FIFO.
    reg::set_bits(SPI2 + SPI_CR1, CR1_CSTART.mask());
    reg::wait_field(SPI2 + SPI_CR1, CR1_CSTART, 1);
}

// Needs panel_link_init first, as each word waits on SPI2 status flags.
void panel_configure()
{
    for (const PanelCommand& command : PANEL_COMMANDS) {
        panel_write_word(command.word);
        if (command.then_wait_ms != 0) {
            board::delay_ms(command.then_wait_ms);
        }
    }
}

}  // namespace display
