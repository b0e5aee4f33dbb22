// The arbiter: which pending exception the core takes, from the NVIC's and the SCB's registers
// as written on the bus, the core's masks and the handlers it is running.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vboard/bus/board.hpp"
#include "vboard/cortex_m7/exception_arbiter.hpp"
#include "vboard/machine/address_map.hpp"

namespace {

constexpr unsigned EXTI0_IRQ = 6;  // EXTI line 0: a button's line
constexpr unsigned EXTI0 = vboard::EXCEPTION_IRQ0 + EXTI0_IRQ;
constexpr unsigned SYSTICK = vboard::EXCEPTION_SYSTICK;
constexpr unsigned HARDFAULT = 3;
constexpr uint32_t ISER0 = vboard::NVIC_BASE + 0x000;
constexpr uint32_t ISPR0 = vboard::NVIC_BASE + 0x100;
constexpr uint32_t EXTI0_PRIORITY_BYTE = vboard::NVIC_BASE + 0x300 + EXTI0_IRQ;
constexpr uint32_t SYSTICK_PRIORITY_BYTE = vboard::SCB_BASE + 0x23;  // SHPR3 bits 31:24
constexpr uint32_t AIRCR = vboard::SCB_BASE + 0x0C;
constexpr uint32_t AIRCR_KEY = 0x05FA0000;
constexpr unsigned PRIGROUP_SHIFT = 8;

struct Case {
    const char* name;
    bool exti0_pending, exti0_enabled, systick_pending;
    uint8_t exti0_priority, systick_priority;
    uint32_t prigroup;
    vboard::CoreMasks masks;
    std::vector<unsigned> active;
    std::optional<unsigned> taken;
};

const Case CASES[] = {
    {"nothing pending", false, true, false, 0x00, 0x00, 0, {}, {}, std::nullopt},
    {"a line pending but not enabled", true, false, false, 0x00, 0x00, 0, {}, {}, std::nullopt},
    {"a line pending and enabled", true, true, false, 0x00, 0x00, 0, {}, {}, EXTI0},
    {"PRIMASK masks it", true, true, false, 0x00, 0x00, 0, {true, 0}, {}, std::nullopt},
    {"BASEPRI above its priority masks it", true, true, false, 0x80, 0x00, 0, {false, 0x40}, {}, std::nullopt},
    {"BASEPRI of its own priority masks it", true, true, false, 0x40, 0x00, 0, {false, 0x40}, {}, std::nullopt},
    {"BASEPRI below its priority lets it in", true, true, false, 0x40, 0x00, 0, {false, 0x80}, {}, EXTI0},
    {"of equal priorities the lower number", true, true, true, 0x40, 0x40, 0, {}, {}, SYSTICK},
    {"of two the higher priority", true, true, true, 0x20, 0x40, 0, {}, {}, EXTI0},
    {"preempts a handler of lower priority", true, true, false, 0x20, 0x40, 0, {}, {SYSTICK}, EXTI0},
    {"waits for a handler of its own priority", true, true, false, 0x40, 0x40, 0, {}, {SYSTICK}, std::nullopt},
    {"waits for the HardFault handler", true, true, false, 0x00, 0x00, 0, {}, {HARDFAULT}, std::nullopt},
    {"SysTick waits for its own handler", false, true, true, 0x00, 0x00, 0, {}, {SYSTICK}, std::nullopt},
    // PRIGROUP 6 leaves bit 7 to the group: 0x00 and 0x40 are one group, which does not preempt.
    {"only the group priority preempts", true, true, false, 0x00, 0x40, 6, {}, {SYSTICK}, std::nullopt},
};

TEST(ExceptionArbiter, TakesThePendingEnabledExceptionOfHighestPriorityAboveTheExecutionPriority)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        vboard::Board board;
        board.write(AIRCR, 4, AIRCR_KEY | (c.prigroup << PRIGROUP_SHIFT));
        board.write(EXTI0_PRIORITY_BYTE, 1, c.exti0_priority);
        board.write(SYSTICK_PRIORITY_BYTE, 1, c.systick_priority);
        board.write(ISER0, 4, c.exti0_enabled ? 1U << EXTI0_IRQ : 0U);
        board.write(ISPR0, 4, c.exti0_pending ? 1U << EXTI0_IRQ : 0U);
        if (c.systick_pending) {
            board.pend_exception(SYSTICK);
        }
        vboard::ExceptionArbiter& arbiter = board.exceptions();
        for (const unsigned number : c.active) {
            arbiter.enter(number);
        }
        EXPECT_EQ(arbiter.next(c.masks), c.taken);
    }
}

// A line set pending through ISPR is the board's pending exception; taking it clears ISPR, and
// enabling a line that is already pending, or changing its priority, may let it be taken at once.
TEST(ExceptionArbiter, TheNvicsPendingBitsAreTheBoardsAndATakenLineIsPendingNoMore)
{
    vboard::Board board;
    board.write(ISPR0, 4, 1U << EXTI0_IRQ);
    EXPECT_TRUE(board.exception_pending(EXTI0));
    const uint64_t changes = board.exception_changes();
    board.write(ISER0, 4, 1U << EXTI0_IRQ);
    EXPECT_GT(board.exception_changes(), changes) << "enabled while pending";
    const uint64_t enabled = board.exception_changes();
    board.write(EXTI0_PRIORITY_BYTE, 1, 0x40);
    EXPECT_GT(board.exception_changes(), enabled) << "its priority changed while pending";
    ASSERT_EQ(board.exceptions().next({}), EXTI0);
    board.exceptions().take(EXTI0);
    EXPECT_EQ(board.read(ISPR0, 4), 0U);
    EXPECT_EQ(board.exceptions().active(), std::vector<unsigned>{EXTI0});
    board.exceptions().leave();
    EXPECT_TRUE(board.exceptions().active().empty());
}

}  // namespace
