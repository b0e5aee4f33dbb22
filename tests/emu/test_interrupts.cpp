// An interrupt line of the NVIC, set pending and enabled, is taken by both ways of running the
// firmware, as the board's arbiter decides: at once when nothing masks it, never while PRIMASK,
// BASEPRI or a handler of its own priority or higher holds it off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/runner.hpp"
#include "host/native.hpp"
#include "vboard/bus/board.hpp"
#include "vboard/bus/stop_run.hpp"
#include "vboard/machine/address_map.hpp"

namespace {

constexpr unsigned EXTI0_IRQ = 6;  // EXTI line 0: a button's line
constexpr unsigned EXTI0 = vboard::EXCEPTION_IRQ0 + EXTI0_IRQ;
constexpr uint32_t EXTI0_BIT = 1U << EXTI0_IRQ;
constexpr uint32_t ISER0 = vboard::NVIC_BASE + 0x000;
constexpr uint32_t ISPR0 = vboard::NVIC_BASE + 0x100;
constexpr uint32_t EXTI0_PRIORITY_BYTE = vboard::NVIC_BASE + 0x300 + EXTI0_IRQ;
constexpr uint32_t SYSTICK_PRIORITY_BYTE = vboard::SCB_BASE + 0x23;  // SHPR3 bits 31:24

// The image: vectors (SP, reset, and IRQ 6 at 0x58), three words the test sets at 0x5C, then:
//   0x68 VTOR = 0x24000000; IRQ 6's priority byte = [0x64]; BASEPRI = [0x60]; cpsid i if [0x5C]
//   0x84 ISER0 = ISPR0 = 1 << 6, and the count the next instruction sees goes to 0x20000004
//   0x96 b .
//   0x98 the handler: ++[0x20000000]; bx lr
const std::vector<uint8_t> PENDS_EXTI0 = {
    0x00, 0x10, 0x00, 0x20, 0x69, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x48, 0x4F, 0xF0, 0x10, 0x51, 0x01, 0x60, 0x0D, 0x4A,
    0x91, 0x68, 0x0D, 0x48, 0x01, 0x70, 0x51, 0x68, 0x81, 0xF3, 0x11, 0x88, 0x11, 0x68, 0x01, 0xB1, 0x72, 0xB6, 0x0A,
    0x48, 0x40, 0x21, 0x01, 0x60, 0x0A, 0x48, 0x01, 0x60, 0x4F, 0xF0, 0x00, 0x53, 0x1C, 0x68, 0x5C, 0x60, 0xFE, 0xE7,
    0x4F, 0xF0, 0x00, 0x53, 0x1C, 0x68, 0x01, 0x34, 0x1C, 0x60, 0x70, 0x47, 0x08, 0xED, 0x00, 0xE0, 0x5C, 0x00, 0x00,
    0x24, 0x06, 0xE4, 0x00, 0xE0, 0x00, 0xE1, 0x00, 0xE0, 0x00, 0xE2, 0x00, 0xE0};
constexpr std::size_t PRIMASK_WORD = 0x5C;
constexpr std::size_t BASEPRI_WORD = 0x60;
constexpr std::size_t PRIORITY_WORD = 0x64;
constexpr uint32_t COUNT = vboard::DTCM_BASE;
constexpr uint32_t SEEN_AFTER_PENDING = vboard::DTCM_BASE + 4;
constexpr vboard::Picoseconds RUN = vboard::PS_PER_MS;

struct Masking {
    const char* name;
    bool primask;
    uint32_t basepri;
    uint32_t priority;  // IRQ 6's
    bool taken;
};

const Masking MASKINGS[] = {
    {"nothing masks it", false, 0x00, 0x00, true},
    {"PRIMASK", true, 0x00, 0x00, false},
    {"BASEPRI above its priority", false, 0x40, 0x80, false},
    {"BASEPRI at its priority", false, 0x40, 0x40, false},
    {"BASEPRI below its priority", false, 0x80, 0x40, true},
};

uint32_t word_at(vboard::Board& board, uint32_t address)
{
    uint32_t value = 0;
    std::memcpy(&value, board.memory(address, sizeof value), sizeof value);
    return value;
}

// Taken at the boundary after the store that pends it, or never.
TEST(EmulatedInterrupts, ALinePendingAndEnabledIsTakenAtOnceUnlessMasked)
{
    for (const Masking& m : MASKINGS) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> code = PENDS_EXTI0;
        code[PRIMASK_WORD] = m.primask ? 1 : 0;
        code[BASEPRI_WORD] = static_cast<uint8_t>(m.basepri);
        code[PRIORITY_WORD] = static_cast<uint8_t>(m.priority);
        vboard::Board board;
        board.clock().schedule_outside_at(RUN, [] { throw vboard::StopRun{}; });
        emu::run_image(board, emu::Image{"pends EXTI0", {{emu::IMAGE_VECTOR_TABLE, code}}}, [](const std::string&) {});
        EXPECT_EQ(word_at(board, SEEN_AFTER_PENDING), m.taken ? 1U : 0U);
        EXPECT_EQ(word_at(board, COUNT), m.taken ? 1U : 0U);
        EXPECT_EQ(board.exception_pending(EXTI0), !m.taken);
    }
}

std::vector<std::string> handled;

void exti0_handler() { handled.emplace_back("EXTI0"); }

// Pends EXTI0 in the middle of its run; an EXTI0 of higher priority runs before it ends.
void systick_handler()
{
    handled.emplace_back("SysTick begins");
    host::board().write(ISPR0, 4, EXTI0_BIT);
    host::step(host::REGISTER_ACCESS_STEP);
    handled.emplace_back("SysTick ends");
}

class NativeInterrupts : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::bind(&board);
        host::set_exception_handler(EXTI0, exti0_handler);
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, systick_handler);
        handled.clear();
        board.write(ISER0, 4, EXTI0_BIT);
    }
    void TearDown() override
    {
        host::set_exception_handler(EXTI0, nullptr);
        host::set_exception_handler(vboard::EXCEPTION_SYSTICK, nullptr);
        host::bind(nullptr);
    }
    void step() { host::step(host::REGISTER_ACCESS_STEP); }

    vboard::Board board;
};

TEST_F(NativeInterrupts, ALinePendingAndEnabledIsTakenAtTheNextStepUnlessPrimaskIsSet)
{
    board.core_operation(vboard::AccessKind::interrupts_off);
    board.write(ISPR0, 4, EXTI0_BIT);
    step();
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(board.exception_pending(EXTI0));
    board.core_operation(vboard::AccessKind::interrupts_on);
    step();
    EXPECT_EQ(handled, std::vector<std::string>{"EXTI0"});
    EXPECT_FALSE(board.exception_pending(EXTI0));
}

// Raised inside the SysTick handler (priority 0x40), EXTI0 preempts it only with a higher
// priority (a lower value); otherwise it waits for the handler's end.
TEST_F(NativeInterrupts, ALineRaisedInAHandlerPreemptsItOnlyWithAHigherPriority)
{
    const struct {
        uint8_t priority;
        std::vector<std::string> order;
    } cases[] = {
        {0x00, {"SysTick begins", "EXTI0", "SysTick ends"}},
        {0x40, {"SysTick begins", "SysTick ends", "EXTI0"}},
        {0x80, {"SysTick begins", "SysTick ends", "EXTI0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        handled.clear();
        board.write(SYSTICK_PRIORITY_BYTE, 1, 0x40);
        board.write(EXTI0_PRIORITY_BYTE, 1, c.priority);
        board.pend_exception(vboard::EXCEPTION_SYSTICK);
        step();
        step();
        EXPECT_EQ(handled, c.order);
    }
}

}  // namespace
