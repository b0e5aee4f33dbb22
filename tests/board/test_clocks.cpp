/*
 * Checks the clock tree set-up, the later switches of PLL1 to other speeds, and the compile-time
 * rules of the register access layer. The static assertions at the top need no board. The tests
 * below run the firmware on a simulated board and look at it from two sides: the recorded trace
 * gives the order of writes and waits, and the board's own calculation gives the frequencies that
 * result. Tests of a switch start from a finished clock tree with the tick running, as the switch
 * stops and restarts both PLL1 and the tick.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "firmware/board/clocks.hpp"
#include "firmware/board/pwr.hpp"
#include "firmware/board/rcc.hpp"
#include "firmware/board/reg.hpp"
#include "firmware/board/timebase.hpp"
#include "tests/support/board_fixture.hpp"
#include "tests/support/trace_expect.hpp"
#include "vboard/peripherals/flash_interface.hpp"
#include "vboard/peripherals/pwr.hpp"
#include "vboard/cortex_m7/systick.hpp"

namespace {

// A field goes only with its own register: another register's field, or a bare address, does
// not compile.
template <typename Register, typename Field>
concept FieldFits = requires(Register r, Field f)
{
    // These calls are only checked for validity and never run. All of them must compile for the
    // concept to hold, so a negated assertion passes as soon as one is rejected.
    reg::write_field(r, f, 1U);
    reg::read_field(r, f);
    reg::wait_field(r, f, 1U);
};

namespace rcc = board::rcc;
static_assert(FieldFits<decltype(rcc::CR), decltype(rcc::CR_HSION)>);
static_assert(FieldFits<decltype(rcc::PLL2DIVR), decltype(rcc::DIVR_DIVN)>);  // a shared layout
static_assert(!FieldFits<decltype(rcc::CR), decltype(rcc::CDCFGR1_HPRE)>);
static_assert(!FieldFits<decltype(rcc::CSR), decltype(rcc::CR_HSIRDY)>);
static_assert(!FieldFits<uint32_t, decltype(rcc::CR_HSION)>);

// A whole value goes only to its own register, and a register never stands for its address.
template <typename Register, typename Value>
concept ValueFits = requires(Register r, Value v)
{
    reg::write32(r, v);
    reg::modify(r, v, v);
    reg::set_bits(r, v);
    reg::clear_bits(r, v);
};
static_assert(ValueFits<decltype(rcc::CR), reg::Value<rcc::Cr>>);
static_assert(!ValueFits<decltype(rcc::CR), reg::Value<rcc::Cdcfgr1>>);
static_assert(!ValueFits<decltype(rcc::CR), uint32_t>);
static_assert(!ValueFits<uint32_t, reg::Value<rcc::Cr>>);
// Keeps a register object from being passed by accident where a number is expected.
static_assert(!std::is_convertible_v<decltype(rcc::CR), uint32_t>);
// A field with named settings takes only them.
template <typename Register, typename Field, typename Setting>
concept SettingFits = requires(Register r, Field f, Setting v)
{
    reg::write_field(r, f, v);
};
static_assert(SettingFits<decltype(rcc::CFGR), decltype(rcc::CFGR_SW), rcc::Sw>);
static_assert(!SettingFits<decltype(rcc::CFGR), decltype(rcc::CFGR_SW), uint32_t>);
// Hpre is a named setting too, but of another field, so being an enumeration is not enough.
static_assert(!SettingFits<decltype(rcc::CFGR), decltype(rcc::CFGR_SW), rcc::Hpre>);

using namespace expect;
using Srdcr = reg::Value<board::pwr::Srdcr>;

constexpr uint32_t FLASH_ACR = 0x52002000, PWR_CR3 = 0x5802480C, PWR_SRDCR = 0x58024818;
constexpr uint32_t RCC = board::rcc::BASE;
// Plain numbers, as the trace records them. The rcc constants of the same names are typed
// registers that do not convert to an address.
constexpr uint32_t CR = RCC + 0x00, HSICFGR = RCC + 0x04, CFGR = RCC + 0x10, CDCFGR1 = RCC + 0x18, CDCFGR2 = RCC + 0x1C,
                   SRDCFGR = RCC + 0x20, PLLCKSELR = RCC + 0x28, PLLCFGR = RCC + 0x2C, PLL1DIVR = RCC + 0x30,
                   PLL1FRACR = RCC + 0x34, PLL2DIVR = RCC + 0x38, PLL2FRACR = RCC + 0x3C, PLL3DIVR = RCC + 0x40,
                   PLL3FRACR = RCC + 0x44, CDCCIPR = RCC + 0x4C, CDCCIP1R = RCC + 0x50, CDCCIP2R = RCC + 0x54,
                   SRDCCIPR = RCC + 0x58, CSR = RCC + 0x74;
constexpr uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014;
constexpr uint32_t VOSRDY = 1U << 13;

// One expected write: the field it changes and the value the field gets. A write that follows a
// read of the same register is a read-modify-write and must leave every other bit as read.
struct FieldWrite {
    uint32_t address;
    unsigned shift;
    unsigned width;
    uint32_t value;
};
// A width of 32 marks a write of the whole register. It is handled apart, because shifting a
// 32-bit value by 32 is undefined.
constexpr unsigned WHOLE = 32;

::testing::AssertionResult field_writes_are(const std::vector<Access>& trace, const std::vector<FieldWrite>& expected)
{
    // Walks the trace and matches its writes one by one with the list; n is the number matched so
    // far. Reads are passed over here but still count as the access before a write.
    std::size_t n = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const Access& w = trace[i];
        if (w.kind != AccessKind::write) {
            continue;
        }
        // The list is used up, so a further write is an error. This also keeps the index below in
        // range.
        if (n == expected.size()) {
            return ::testing::AssertionFailure() << "unexpected write #" << n << ": " << vboard::describe(w);
        }
        const FieldWrite& e = expected[n];
        // For a field of width 3 at bit 8 this gives (8 - 1) << 8 = 0x700.
        const uint32_t mask = e.width == WHOLE ? 0xFFFFFFFFU : ((1U << e.width) - 1U) << e.shift;
        // Only the access directly before the write counts, so a read made earlier, with something
        // else in between, does not qualify.
        const bool rmw = i > 0 && trace[i - 1].kind == AccessKind::read && trace[i - 1].address == w.address;
        // The exclusive or leaves the bits that changed, and any outside the mask fail the check.
        // A field write without its read fails as well; only whole-register writes need none.
        const bool others_kept = e.width == WHOLE || (rmw && ((w.value ^ trace[i - 1].value) & ~mask) == 0);
        if (w.address != e.address || ((w.value & mask) >> (e.width == WHOLE ? 0 : e.shift)) != e.value ||
            !others_kept) {
            return ::testing::AssertionFailure() << "write #" << n << ": " << vboard::describe(w) << ", expected field "
                                                 << e.shift << "+" << e.width << " of 0x" << std::hex << e.address
                                                 << " = 0x" << e.value << (others_kept ? "" : " (other bits changed)");
        }
        ++n;
    }
    // Reports a sequence that ended too early, which the loop alone would let pass.
    if (n != expected.size()) {
        return ::testing::AssertionFailure() << "only " << n << " of " << expected.size() << " writes";
    }
    return ::testing::AssertionSuccess();
}

// A wait: a write, then only reads of the same register until one shows the awaited state. With
// `nth`, the wait after that write of the register (0: the first), else after any of them.
constexpr int ANY_WRITE = -1;
// Tells whether a write to the register was followed at once by reads that reached the awaited
// value. The value is compared under the mask, so 0 waits for a bit to clear.
bool polled(const std::vector<Access>& trace, uint32_t address, uint32_t mask, uint32_t value, int nth = ANY_WRITE)
{
    // Starts at -1 because it is raised before the comparison, which makes the first write number
    // 0.
    int seen = -1;
    // The last access has nothing after it to examine. Adding to i instead of subtracting from the
    // size keeps an empty trace from wrapping around.
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        // The order of the conditions matters: seen goes up only for writes to this address, as
        // the earlier tests end the evaluation for any other access.
        if (trace[i].kind != AccessKind::write || trace[i].address != address || (++seen != nth && nth != ANY_WRITE)) {
            continue;
        }
        // The run ends at the first access that is not a read of this register, so a ready bit
        // noticed later on does not count as a wait.
        for (std::size_t j = i + 1;
             j < trace.size() && trace[j].kind == AccessKind::read && trace[j].address == address; ++j) {
            if ((trace[j].value & mask) == value) {
                return true;
            }
        }
    }
    return false;
}

// Lists the writes that set up one PLL, with n from 0 to 2. The dividers divn to divr are given as
// field values, one less than the factor, while divm is the factor itself. The enable is the last
// entry, after all the settings.
std::vector<FieldWrite> pll_writes(unsigned n, uint32_t p_en, uint32_t q_en, uint32_t r_en, uint32_t range,
                                   uint32_t divm, uint32_t divn, uint32_t divp, uint32_t divq, uint32_t divr)
{
    // The layout repeats at fixed distances. For n = 1 the divider register is RCC + 0x38, the P
    // output enable bit 19, the input range bit 6, DIVM bit 12 and the enable in CR bit 26.
    const uint32_t divr_reg = PLL1DIVR + 8 * n, fracr = PLL1FRACR + 8 * n;
    return {{PLLCFGR, 16 + 3 * n, 1, p_en},
            {PLLCFGR, 17 + 3 * n, 1, q_en},
            {PLLCFGR, 18 + 3 * n, 1, r_en},
            {PLLCFGR, 2 + 4 * n, 2, range},
            {PLLCFGR, 1 + 4 * n, 1, 0},
            {PLLCKSELR, 4 + 8 * n, 6, divm},
            {divr_reg, 0, 9, divn},
            {divr_reg, 9, 7, divp},
            {divr_reg, 16, 7, divq},
            {divr_reg, 24, 7, divr},
            {fracr, 3, 13, 0},
            {PLLCFGR, 4 * n, 1, 1},
            {CR, 24 + 2 * n, 1, 1}};
}

class ClockTest : public BoardAtReset {};

TEST_F(ClockTest, TreeInitWritesEachFieldInOrder)
{
    // Nothing clears the trace first, so the fixture must provide a board whose trace holds no
    // writes yet.
    board::clock_tree_init();
    std::vector<FieldWrite> expected{{FLASH_ACR, 0, 4, 3}, {PWR_CR3, 0, 3, 2},     {PWR_SRDCR, 14, 2, 0},
                                     {CR, 0, 1, 1},        {HSICFGR, 24, 7, 0x40}, {CR, 3, 2, 0},
                                     {CR, 7, 1, 1},        {CSR, 0, 1, 1},         {PLLCKSELR, 0, 2, 0}};
    // All three start from the 64 MHz HSI. PLL1: 64 / 4 * 11 / 2 = 88 MHz, and 11 MHz on Q with
    // 16. PLL2: 64 / 5 * 24 / 25 = 12.288 MHz. PLL3: 64 / 50 * 237 / 50 = 6.0672 MHz.
    for (const auto& pll : {pll_writes(0, 1, 1, 1, 3, 4, 10, 1, 15, 1), pll_writes(1, 1, 0, 0, 3, 5, 23, 24, 1, 1),
                            pll_writes(2, 0, 0, 1, 2, 50, 236, 1, 1, 49)}) {
        expected.insert(expected.end(), pll.begin(), pll.end());
    }
    // The APB prescalers before the switch to PLL1, so that no APB runs above what VOS3 allows.
    expected.insert(expected.end(), {{CDCFGR2, 4, 3, 6},
                                     {CDCFGR2, 8, 3, 6},
                                     {CDCFGR1, 4, 3, 6},
                                     {SRDCFGR, 4, 3, 6},
                                     {CDCFGR1, 0, 4, 8},
                                     {CFGR, 0, 3, 3},
                                     {CDCFGR1, 0, 4, 0},
                                     {CDCCIPR, 4, 2, 0},
                                     {CDCCIP1R, 0, 3, 1},
                                     {CDCCIP2R, 12, 2, 3},
                                     {CDCCIP1R, 12, 3, 0},
                                     {SRDCCIPR, 16, 2, 0},
                                     {CDCCIP2R, 8, 2, 1}});
    const auto& trace = board.trace().accesses();
    EXPECT_TRUE(field_writes_are(trace, expected));
    // The new flash latency must be read back before anything else is touched.
    EXPECT_TRUE(polled(trace, FLASH_ACR, 0xF, 3));
    // Each oscillator and PLL awaited right after its own enable (CR writes: HSION, HSIDIV, CSION,
    // PLL1ON, PLL2ON, PLL3ON), not found ready by a later read of the register.
    const struct {
        uint32_t ready;
        int after_write;
    } waits[] = {{1U << 2, 0}, {1U << 8, 2}, {1U << 25, 3}, {1U << 27, 4}, {1U << 29, 5}};
    for (const auto& w : waits) {
        EXPECT_TRUE(polled(trace, CR, w.ready, w.ready, w.after_write)) << std::hex << w.ready;
    }
    EXPECT_TRUE(polled(trace, CSR, 1U << 1, 1U << 1));
    EXPECT_EQ(board::core_clock_hz, 88'000'000U);
}

// The clocks as the board derives them from the registers written.
struct ClockFigures {
    // The tests fill these by position, so the order here must match their lists.
    uint64_t sysclk, hclk, pclk, pll1_q, pll2_p, pll3_r, spi2, rng, adc, pixel;
};

void expect_clocks(const vboard::ClockFrequencies& c, const ClockFigures& f)
{
    // One figure serves for three outputs: the system clock is PLL1's P output, and R uses the
    // same divider in every configuration tested with it.
    EXPECT_EQ(c.sysclk_hz, f.sysclk);
    EXPECT_EQ(c.pll1_p_hz, f.sysclk);
    EXPECT_EQ(c.pll1_r_hz, f.sysclk);
    EXPECT_EQ(c.hclk_hz, f.hclk);
    // The four APB prescalers are set alike, so they share one expected value.
    for (uint64_t apb : {c.pclk1_hz, c.pclk2_hz, c.pclk3_hz, c.pclk4_hz}) {
        EXPECT_EQ(apb, f.pclk);
    }
    EXPECT_EQ(c.pll1_q_hz, f.pll1_q);
    EXPECT_EQ(c.pll2_p_hz, f.pll2_p);
    EXPECT_EQ(c.pll3_r_hz, f.pll3_r);
    EXPECT_EQ(c.spi2_kernel_hz, f.spi2);
    EXPECT_EQ(c.rng_kernel_hz, f.rng);
    EXPECT_EQ(c.adc_kernel_hz, f.adc);
    EXPECT_EQ(c.ltdc_pixel_hz, f.pixel);
    // Only the outputs that the system uses run.
    EXPECT_EQ(c.pll2_q_hz + c.pll2_r_hz + c.pll3_p_hz + c.pll3_q_hz, 0U);
}

TEST_F(ClockTest, BoardClocksAfterTreeInitAndAfterTheSwitchTo280MHz)
{
    board::clock_tree_init();
    // The APB clocks are 88 / 8 = 11 MHz. SPI2 and the RNG run from PLL1 Q, the ADC from PLL2 P
    // and the pixel clock from PLL3 R.
    expect_clocks(board.clocks(), {88'000'000, 88'000'000, 11'000'000, 11'000'000, 12'288'000, 6'067'200, 11'000'000,
                                   11'000'000, 12'288'000, 6'067'200});
    EXPECT_EQ(board.get<vboard::FlashInterface>().latency(), 3U);
    // The field counts the opposite way to the scale's name: 0 is VOS3, the lowest, and 3 is VOS0.
    EXPECT_EQ(board.get<vboard::Pwr>().vos(), 0U);

    board::clock_set_280mhz();
    // Only what hangs on PLL1 moves: 16 MHz * 35 / 2 = 280 MHz, and Q becomes 560 / 64 = 8.75 MHz.
    // The ADC and pixel clocks must stay as they were.
    expect_clocks(board.clocks(), {280'000'000, 280'000'000, 35'000'000, 8'750'000, 12'288'000, 6'067'200, 8'750'000,
                                   8'750'000, 12'288'000, 6'067'200});
    EXPECT_EQ(board.get<vboard::FlashInterface>().latency(), 7U);
    EXPECT_EQ(board.get<vboard::Pwr>().vos(), 3U);
    EXPECT_EQ(board::core_clock_hz, 280'000'000U);
}

// Gives each test a running 88 MHz system to switch away from. The trace is cleared last, so it
// holds the accesses of the switch alone.
class ClockSwitchTest : public ClockTest {
protected:
    void SetUp() override
    {
        ClockTest::SetUp();
        board::clock_tree_init();
        board::timebase_start();
        board.trace().clear();
    }
};

TEST_F(ClockSwitchTest, SwitchStopsTheTickReprogramsPll1AndRestartsTheTick)
{
    board::clock_set_280mhz();
    const auto& trace = board.trace().accesses();
    // The tick stops first and restarts last, with a reload fitting the new clock. The system
    // moves to HSI before PLL1 goes off, because a PLL cannot be reprogrammed while it runs, nor
    // be stopped while it drives the system.
    EXPECT_TRUE(field_writes_are(trace, {{SYST_CSR, 0, 1, 0},
                                         {FLASH_ACR, 0, 4, 7},
                                         {CFGR, 0, 3, 0},
                                         {CR, 24, 1, 0},
                                         {PWR_SRDCR, 14, 2, 3},
                                         {PLLCKSELR, 4, 6, 4},
                                         {PLL1DIVR, 0, 9, 34},
                                         {PLL1DIVR, 9, 7, 1},
                                         {PLL1DIVR, 16, 7, 63},
                                         {PLL1DIVR, 24, 7, 1},
                                         {CR, 24, 1, 1},
                                         {CFGR, 0, 3, 3},
                                         {FLASH_ACR, 0, 4, 7},
                                         {SYST_RVR, 0, WHOLE, 279'999},
                                         {SYST_CSR, 0, 1, 1}}));
    EXPECT_TRUE(polled(trace, FLASH_ACR, 0xF, 7, 0)) << "the safe latency reads back before the switch to HSI";
    // PLL1 must be seen to have stopped, its ready bit at 0, before it is set up anew.
    EXPECT_TRUE(polled(trace, CR, 1U << 25, 0));
    EXPECT_TRUE(polled(trace, PWR_SRDCR, VOSRDY, VOSRDY));
    EXPECT_TRUE(polled(trace, CR, 1U << 25, 1U << 25));
    // Checks the second latency write separately. It repeats the value 7 here, so without the
    // index the first wait would satisfy this check too.
    EXPECT_TRUE(polled(trace, FLASH_ACR, 0xF, 7, 1));
}

// Every switch, up or down, lets the voltage scale settle (VOSRDY) before PLL1 restarts, and the
// board sees no clock above the scale in effect nor a flash latency short of the AXI clock.
TEST_F(ClockSwitchTest, EachSwitchWaitsForItsVoltageScaleAndStaysWithinIt)
{
    struct Case {
        const char* what;
        uint32_t latency, vos, divn;
        uint64_t hz;
    };
    // divn is the real factor, and the frequency is 16 MHz * divn / 2, for instance 16 * 28 / 2 =
    // 224. The board is not reset between the cases, so each starts at the speed of the one
    // before: three steps down, then one from the lowest scale to the highest.
    const Case cases[] = {{"280 MHz at VOS0", 7, 0xC000, 35, 280'000'000},
                          {"224 MHz at VOS1", 5, 0x8000, 28, 224'000'000},
                          {"160 MHz at VOS2", 4, 0x4000, 20, 160'000'000},
                          {"88 MHz at VOS3", 3, 0x0000, 11, 88'000'000},
                          {"280 MHz at VOS0 again", 6, 0xC000, 35, 280'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.trace().clear();
        // Takes real divider factors, unlike the field values in the register checks. The
        // resulting frequency is passed along as the last argument and must agree with them.
        board::clock_switch_pll1(c.latency, Srdcr{c.vos}, 4, c.divn, 2, 64, 2, static_cast<uint32_t>(c.hz));
        EXPECT_TRUE(polled(board.trace().accesses(), PWR_SRDCR, VOSRDY, VOSRDY));
        EXPECT_EQ(board.clocks().sysclk_hz, c.hz);
        EXPECT_EQ(board.get<vboard::Pwr>().active_vos(), c.vos >> 14);
    }
    // Checked once after the loop, so a complaint about any of the switches fails the test.
    EXPECT_TRUE(board.reports().empty()) << board.reports().front();
}

// The flash goes to 7 wait states before the clock changes, and to the requested latency after.
TEST_F(ClockSwitchTest, FlashLatencyIsSafeBeforeTheSwitchAndRequestedAfterIt)
{
    // 64 MHz / 4 * 25 / 2 = 200 MHz. The requested latency of 5 differs from the interim 7, so the
    // two writes can be told apart.
    board::clock_switch_pll1(5, Srdcr{0x8000}, 4, 25, 2, 8, 2, 200'000'000);
    const auto acr = at(writes(board.trace().accesses()), FLASH_ACR);
    ASSERT_EQ(acr.size(), 2U);
    EXPECT_EQ(acr[0].value & 0xF, 7U);
    EXPECT_EQ(acr[1].value & 0xF, 5U);
    EXPECT_EQ(board.clocks().sysclk_hz, 200'000'000U);
    EXPECT_EQ(board.get<vboard::SysTick>().peek(vboard::SYST_RVR), 199'999U);
    EXPECT_EQ(board::core_clock_hz, 200'000'000U);
}

TEST_F(ClockSwitchTest, ValuesTooWideForTheirFieldsDoNotSpillIntoTheNextOne)
{
    // 0x1000 is bit 12, outside the voltage scale field at bits 15:14. The extra 0x40 and 0x80 lie
    // just above the six bits of DIVM1 and the seven of DIVP1.
    board::clock_switch_pll1(7, Srdcr{0xC000 | 0x1000}, 4 | 0x40, 35, 2 + 0x80, 64, 2, 280'000'000);
    EXPECT_EQ(board.read(PWR_SRDCR, 4) & 0x1000, 0U);
    // 5 is what clock_tree_init wrote for PLL2, which the switch must not touch.
    EXPECT_EQ((board.read(PLLCKSELR, 4) >> 12) & 0x3F, 5U);  // DIVM2 as before
    EXPECT_EQ((board.read(PLL1DIVR, 4) >> 16) & 0x7F, 63U);  // DIVQ1 as given
}

TEST_F(ClockSwitchTest, TheTickKeepsItsOneMillisecondPeriodAtEachClock)
{
    auto& systick = board.get<vboard::SysTick>();
    // Moves simulated time on in steps of 0.1 us until the tick counter wraps, and returns the
    // time. The result can be late by up to one step, which is the tolerance allowed below. The
    // tick must be running, or the loop would not end.
    auto next_wrap = [&] {
        const uint64_t wraps = systick.wraps();
        while (systick.wraps() == wraps) {
            board.clock().advance(vboard::PS_PER_US / 10);
        }
        return board.now();
    };
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage == 0 ? "88 MHz" : "280 MHz");
        // Discards the first wrap, which ends a period already under way, so that the measurement
        // spans one full period between two wraps.
        next_wrap();
        const vboard::Picoseconds first = next_wrap();
        EXPECT_NEAR(static_cast<double>(next_wrap() - first), static_cast<double>(vboard::PS_PER_MS),
                    static_cast<double>(vboard::PS_PER_US) / 10);
        // Prepares the second pass. The call at the end of that pass is made too, but nothing is
        // measured after it.
        board::clock_set_280mhz();
    }
}

}  // namespace
