#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "firmware/board/clocks.hpp"
#include "firmware/board/memory_map.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/startup.hpp"
#include "firmware/board/timebase.hpp"
#include "host/runner.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/fmc.hpp"
#include "vboard/cortex_m7/scb.hpp"

// This program's stand-in for the firmware's main routine, which start-up calls: the tests see
// what start-up left when it got there.
namespace {
std::function<int()> main_routine;
}
int firmware_main() { return main_routine(); }

namespace {

using namespace expect;

constexpr uint32_t CPACR = 0xE000ED88, VTOR = 0xE000ED08, AIRCR = 0xE000ED0C;
constexpr uint32_t FLASH_ACR = 0x52002000, PWR_SRDCR = 0x58024818;
constexpr uint32_t RCC = board::rcc::BASE;
constexpr uint32_t RCC_CR = RCC + 0x00, RCC_CFGR = RCC + 0x10, RCC_CIER = RCC + 0x60;
constexpr uint32_t SYST_CSR = 0xE000E010;
constexpr uint32_t FMC_BCR1 = 0x52004000;
constexpr uint32_t AHB3RSTR = RCC + 0x7C, AHB3ENR = RCC + 0x134;
using board::memory::FRAMEBUFFERS;
using board::memory::FRAMEBUFFERS_BYTES;
using board::memory::FRAMEBUFFERS_END;

struct MainReached {};

class StartupTest : public BoardAtReset {
protected:
    void TearDown() override
    {
        main_routine = nullptr;
        BoardAtReset::TearDown();
    }
    void set_latency(uint32_t latency) { board.get<vboard::FlashInterface>().poke(vboard::FLASH_ACR, latency); }
};

TEST_F(StartupTest, SystemInitPutsCoreAndClockControllerIntoTheirStartState)
{
    board::system_init();
    const uint32_t cr = 0x00000025;  // HSION, HSIRDY, HSIDIVF at reset
    std::vector<Access> expected{R(CPACR, 0),
                                 W(CPACR, 0x00F00000),
                                 R(FLASH_ACR, 0x13),  // 3 wait states already: nothing written
                                 R(RCC_CR, cr),
                                 W(RCC_CR, cr),
                                 W(RCC_CFGR, 0),
                                 R(RCC_CR, cr),
                                 W(RCC_CR, cr & 0xEAF6ED7F),
                                 R(FLASH_ACR, 0x13),
                                 W(RCC + 0x18, 0),
                                 W(RCC + 0x1C, 0),
                                 W(RCC + 0x20, 0),
                                 W(RCC + 0x28, 0x02020200),
                                 W(RCC + 0x2C, 0x01FF0000),
                                 W(RCC + 0x30, 0x01010280),
                                 W(RCC + 0x34, 0),
                                 W(RCC + 0x38, 0x01010280),
                                 W(RCC + 0x3C, 0),
                                 W(RCC + 0x40, 0x01010280),
                                 W(RCC + 0x44, 0),
                                 R(RCC_CR, cr),
                                 W(RCC_CR, cr & ~(1U << 18)),
                                 W(RCC_CIER, 0),
                                 W(SYST_CSR, 0)};
    for (uint32_t i = 0; i < 8; ++i) {
        expected.push_back(W(0xE000E180 + 4 * i, 0xFFFFFFFF));
        expected.push_back(W(0xE000E280 + 4 * i, 0xFFFFFFFF));
    }
    // The FMC reset and clocked for the write that disables bank 1, then unclocked again.
    constexpr uint32_t FMC_BIT = 1U << 12;
    expected.insert(expected.end(), {R(AHB3RSTR, 0), W(AHB3RSTR, FMC_BIT), R(AHB3RSTR, FMC_BIT), W(AHB3RSTR, 0),
                                     R(AHB3ENR, 0), W(AHB3ENR, FMC_BIT), R(AHB3ENR, FMC_BIT), W(FMC_BCR1, 0x000030D2),
                                     R(AHB3ENR, FMC_BIT), W(AHB3ENR, 0), W(VTOR, 0x24000000), CPSIE()});
    EXPECT_TRUE(sequence_is(board.trace().accesses(), expected));
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
}

TEST_F(StartupTest, SystemInitTurnsOffWhatALoaderLeftRunning)
{
    // The system at 280 MHz from PLL1 (2 MHz x 280 / 2), as fast as voltage scale 0 and 7 wait
    // states allow: the board sees any step of the way back that the chip would refuse.
    board.write(FLASH_ACR, 4, 0x17);
    board.write(PWR_SRDCR, 4, 0xC000);
    board.clock().advance(200 * vboard::PS_PER_US);
    board.write(RCC + 0x2C, 4, 0x01FF0111);  // fractional mode for all three
    board.write(RCC + 0x30, 4, 0x01010200 | 279);
    board.write(RCC + 0x18, 4, 4U << 4);                // APB3 at half the AHB
    board.write(RCC + 0x1C, 4, (4U << 4) | (4U << 8));  // APB1 and APB2 likewise
    board.write(RCC + 0x20, 4, 4U << 4);                // and APB4
    board.write(RCC_CR, 4, 0x151D1281);                 // CSI, CSIKER, HSI48, HSE with bypass, CSS, all PLLs on
    board.write(SYST_CSR, 4, 7);
    board.write(0xE000E100, 4, 0x00000040);  // an interrupt enabled...
    board.write(0xE000E200, 4, 0x00000040);  // ...and pending
    board.write(AHB3ENR, 4, 1U << 12);       // the FMC clocked, bank 1 enabled
    board.write(FMC_BCR1, 4, 0x000030DB);
    board.clock().advance(100 * vboard::PS_PER_US);
    board.write(RCC_CFGR, 4, 3);
    ASSERT_EQ(board.clocks().sysclk_hz, 280'000'000U);
    ASSERT_TRUE(board.reports().empty()) << board.reports().front();
    board::system_init();
    EXPECT_EQ(board.read(RCC_CR, 4) & 0x150D1280, 0U);  // HSEEXT stays
    EXPECT_EQ(board.read(RCC_CFGR, 4), 0U);
    EXPECT_EQ(board.read(RCC + 0x2C, 4), 0x01FF0000U);
    EXPECT_EQ(board.read(SYST_CSR, 4) & 1U, 0U);
    EXPECT_EQ(board.read(0xE000E100, 4), 0U);
    EXPECT_EQ(board.read(0xE000E200, 4), 0U);
    EXPECT_FALSE(board.get<vboard::Fmc>().bank1_enabled());
    EXPECT_EQ(board.read(AHB3ENR, 4), 0U) << "the FMC unclocked again";
    EXPECT_EQ(board.read(VTOR, 4), 0x24000000U);
    EXPECT_EQ(board.clocks().sysclk_hz, 64'000'000U);
    EXPECT_FALSE(board.primask());
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
}

// A latency below 3 is raised before the clock controller is touched; one above 3 is lowered
// only after the clock controller is back on HSI.
TEST_F(StartupTest, FlashLatencyEndsAtThreeRaisedFirstOrLoweredAfterTheSwitchToHsi)
{
    struct Case {
        uint32_t found;
        bool raised_first;
        bool lowered_after;
    };
    const Case cases[] = {{0, true, false}, {1, true, false}, {2, true, false}, {3, false, false},
                          {4, false, true}, {7, false, true}, {15, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        set_latency(c.found);
        board.trace().clear();
        board::system_init();
        const auto& t = board.trace().accesses();
        auto index_of = [&t](auto match) { return std::find_if(t.begin(), t.end(), match) - t.begin(); };
        const auto acr_write =
            index_of([](const Access& a) { return a.kind == AccessKind::write && a.address == FLASH_ACR; });
        const auto first_rcc = index_of([](const Access& a) { return (a.address & 0xFFFFFC00) == RCC; });
        // HSION set, then CFGR = 0, then the read and the write that clear everything but HSI.
        const auto hsi_only = index_of([](const Access& a) { return a == W(RCC_CR, 0x25); }) + 3;
        EXPECT_EQ(board.get<vboard::FlashInterface>().latency(), 3U);
        EXPECT_EQ(at(writes(t), FLASH_ACR).size(), (c.raised_first || c.lowered_after) ? 1U : 0U);
        EXPECT_EQ(acr_write < first_rcc, c.raised_first);
        EXPECT_EQ(acr_write > hsi_only && acr_write < static_cast<long>(t.size()), c.lowered_after);
    }
}

TEST_F(StartupTest, RuntimeStartSwitchesTheFpuOnAndInitialisesRamBeforeMain)
{
    std::memset(board.memory(FRAMEBUFFERS - 0x10, FRAMEBUFFERS_BYTES + 0x20), 0xAA, FRAMEBUFFERS_BYTES + 0x20);
    board::tick_ms = 1234;
    board::tick_running = 1;
    board::core_clock_hz = 1;
    bool reached = false;
    main_routine = [&]() -> int {
        reached = true;
        const uint8_t* fb = board.memory(FRAMEBUFFERS, FRAMEBUFFERS_BYTES);
        EXPECT_TRUE(std::all_of(fb, fb + FRAMEBUFFERS_BYTES, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(*board.memory(FRAMEBUFFERS - 1, 1), 0xAA);  // exactly the frame buffers
        EXPECT_EQ(*board.memory(FRAMEBUFFERS_END, 1), 0xAA);
        EXPECT_EQ(board::tick_ms, 0U);
        EXPECT_EQ(board::tick_running, 0U);
        EXPECT_EQ(board::core_clock_hz, 64'000'000U);
        throw MainReached{};
        return 0;
    };
    EXPECT_THROW(board::runtime_start(), MainReached);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(
        sequence_is(board.trace().accesses(), {R(CPACR, 0), W(CPACR, 0x00F00000), DSB(), ISB(), FPSCR(0x02000000)}));
}

TEST_F(StartupTest, AMainRoutineThatReturnsEndsInAReset)
{
    main_routine = [] { return 0; };
    EXPECT_THROW(board::runtime_start(), host::ResetUnwind);
    EXPECT_TRUE(board.reset_requested());
}

// The key and SYSRESETREQ are set, PRIGROUP is kept, nothing else; the board resets.
TEST_F(StartupTest, SystemResetKeepsPriorityGroupingAndRequestsAReset)
{
    const std::pair<const char*, void (*)()> entries[] = {{"system_reset", board::system_reset},
                                                          {"hardfault_handler", board::hardfault_handler}};
    for (const auto& [name, entry] : entries) {
        for (uint32_t prigroup : {0U, 3U, 7U}) {
            SCOPED_TRACE(std::string(name) + " PRIGROUP " + std::to_string(prigroup));
            board.reset();
            board.write(AIRCR, 4, 0x05FA0000 | (prigroup << 8));
            board.trace().clear();
            EXPECT_THROW(entry(), host::ResetUnwind);
            EXPECT_TRUE(sequence_is(board.trace().accesses(), {DSB(), R(AIRCR, 0xFA050000 | (prigroup << 8)),
                                                               W(AIRCR, 0x05FA0004 | (prigroup << 8))}));
            EXPECT_TRUE(board.reset_requested());
        }
    }
}

// From reset to main and back, three times: every start finds its RAM as start-up leaves it.
TEST_F(StartupTest, EveryStartFromTheResetHandlerFindsFreshRam)
{
    unsigned starts = 0;
    main_routine = [&]() -> int {
        ++starts;
        EXPECT_EQ(board::tick_ms, 0U);
        EXPECT_EQ(board::core_clock_hz, 64'000'000U);
        EXPECT_EQ(board.get<vboard::Scb>().vector_table(), 0x24000000U);
        board::tick_ms = 77;
        board::core_clock_hz = 5;
        if (starts == 3) {
            throw vboard::StopRun{};
        }
        board::system_reset();
    };
    const auto summary =
        host::run_firmware(board, {board::reset_handler, board::systick_handler}, [](const std::string&) {});
    EXPECT_EQ(starts, 3U);
    EXPECT_EQ(summary.resets, 2U);
    EXPECT_EQ(summary.bus_faults, 0U);
    host::bind(&board);  // the runner unbinds
}

}  // namespace

namespace {

// Stand-ins for the reset handler: a wait nothing enables, and one a start-up under way ends.
void wait_for_pll1_off() { reg::wait_field(board::rcc::CR, board::rcc::PLL1.rdy, 1); }
void wait_for_csi_starting()
{
    reg::write_field(board::rcc::CR, board::rcc::CR_CSION, 1);
    reg::wait_field(board::rcc::CR, board::rcc::CR_CSIRDY, 1);
    throw vboard::StopRun{};
}

TEST_F(StartupTest, AWaitOnARegisterNothingCouldChangeEndsTheRunWithOneLine)
{
    const struct {
        void (*reset_handler)();
        unsigned stalls;
    } cases[] = {{wait_for_pll1_off, 1}, {wait_for_csi_starting, 0}};
    for (const auto& c : cases) {
        board.reset();
        std::vector<std::string> lines;
        const auto summary = host::run_firmware(board, {c.reset_handler, board::systick_handler},
                                                [&lines](const std::string& l) { lines.push_back(l); });
        host::bind(&board);  // the runner unbinds
        EXPECT_EQ(summary.stalls, c.stalls);
        if (c.stalls != 0) {
            EXPECT_EQ(lines,
                      std::vector<std::string>{"stall: waiting at 0.000 ms for RCC CR bit 25, which can never change"});
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

}  // namespace
