/*
 * Compares recorded accesses with expected ones and returns gtest results whose failure text says
 * where the two part. The strict comparison walks both lists to the first difference and prints
 * the neighbouring trace; the loose one lets other accesses come in between. The reset check picks
 * the clock controller's accesses out of the trace, runs the strict comparison on them, then uses
 * positions in the full trace to judge the order against pin set-up and block accesses. The two
 * filters at the end cut a trace down before such a comparison.
 */
#include "tests/support/trace_expect.hpp"

#include <algorithm>
#include <sstream>

#include "vboard/machine/address_map.hpp"

namespace expect {

namespace {

// Shows up to three accesses before `index` and two after it, with the one at `index` marked:
// index 5 gives #2 to #7, index 1 gives #0 to #3.
std::string around(const std::vector<Access>& accesses, std::size_t index)
{
    std::ostringstream out;
    // The index is unsigned, so subtracting 3 from a smaller one would wrap round to a huge start
    // and print nothing.
    const std::size_t from = index >= 3 ? index - 3 : 0;
    for (std::size_t i = from; i < accesses.size() && i < index + 3; ++i) {
        out << (i == index ? "  > " : "    ") << '#' << i << ' ' << vboard::describe(accesses[i]) << '\n';
    }
    return out.str();
}

}  // namespace

::testing::AssertionResult sequence_is(const std::vector<Access>& actual, const std::vector<Access>& expected)
{
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!(actual[i] == expected[i])) {
            return ::testing::AssertionFailure()
                   << "first difference at access #" << i << ": expected " << vboard::describe(expected[i]) << ", got "
                   << vboard::describe(actual[i]) << "\nactual trace around it:\n"
                   << around(actual, i);
        }
    }
    // Reached when the shorter list is a prefix of the longer, so element `common` exists in the
    // longer one. With 5 actual and 3 expected accesses, #3 is named and "2 more" reported.
    if (actual.size() != expected.size()) {
        std::ostringstream out;
        out << "the sequences agree for " << common << " accesses, then ";
        if (actual.size() > expected.size()) {
            out << "the trace goes on with " << vboard::describe(actual[common]) << " (" << actual.size() - common
                << " more)";
        } else {
            out << "the trace ends where " << vboard::describe(expected[common]) << " was expected ("
                << expected.size() - common << " missing)";
        }
        return ::testing::AssertionFailure() << out.str();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult contains_in_order(const std::vector<Access>& actual, const std::vector<Access>& expected)
{
    // One greedy pass: `next` is the expected access still waited for, and anything else is passed
    // over. An empty `expected` succeeds at once.
    std::size_t next = 0;
    for (const auto& a : actual) {
        if (next < expected.size() && a == expected[next]) {
            ++next;
        }
    }
    if (next == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "found the first " << next << " expected accesses in order, but not "
                                         << vboard::describe(expected[next]) << " after them";
}

::testing::AssertionResult reset_and_clocked_between_pins_and_block(const std::vector<Access>& accesses, uint32_t rstr,
                                                                    uint32_t enr, uint32_t bit, uint32_t low,
                                                                    uint32_t high)
{
    // GPIO_BLOCK serves twice: as the last offset of a port and as the mask that turns an address
    // into a register offset, so 0x58020C20 gives 0x20.
    constexpr uint32_t GPIO_IDR = 0x10, GPIO_ODR = 0x14, GPIO_BSRR = 0x18, GPIO_BLOCK = 0x3FF;
    constexpr uint32_t RCC_LOW = vboard::RCC_BASE, RCC_HIGH = vboard::RCC_BASE + vboard::RCC_SIZE - 1U;
    constexpr uint32_t GPIO_LOW = vboard::GPIOA_BASE, GPIO_HIGH = vboard::GPIOE_BASE + GPIO_BLOCK;
    std::vector<Access> rcc;
    for (const auto& a : accesses) {
        if ((a.kind == AccessKind::read || a.kind == AccessKind::write) && a.address >= RCC_LOW &&
            a.address <= RCC_HIGH) {
            rcc.push_back(a);
        }
    }
    // Values are compared whole, so both registers must start at 0, with no other peripheral's bit
    // set, and one further access to the clock controller fails the check.
    auto result =
        sequence_is(rcc, {R(rstr, 0), W(rstr, bit), R(rstr, bit), W(rstr, 0), R(enr, 0), W(enr, bit), R(enr, bit)});
    if (!result) {
        return result << " (the clock controller's accesses)";
    }
    // Both searches succeed, because the sequence just matched contains these two accesses.
    // `clocked` is the read-back, so a block access between the enabling write and that read
    // counts as too early.
    const auto reset = std::find(accesses.begin(), accesses.end(), W(rstr, bit)) - accesses.begin();
    const auto clocked = std::find(accesses.begin(), accesses.end(), R(enr, bit)) - accesses.begin();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(accesses.size()); ++i) {
        const Access& a = accesses[static_cast<std::size_t>(i)];
        // Barriers and the like carry no bus address to judge.
        if (a.kind != AccessKind::read && a.kind != AccessKind::write) {
            continue;
        }
        const uint32_t port_register = a.address & GPIO_BLOCK;
        const bool pin_setup = a.address >= GPIO_LOW && a.address <= GPIO_HIGH && port_register != GPIO_IDR &&
                               port_register != GPIO_ODR && port_register != GPIO_BSRR;
        if (pin_setup && i > reset) {
            return ::testing::AssertionFailure() << "pin set-up after the reset: " << vboard::describe(a);
        }
        if (a.address >= low && a.address <= high && i < clocked) {
            return ::testing::AssertionFailure() << "register access before the clock: " << vboard::describe(a);
        }
    }
    return ::testing::AssertionSuccess();
}

// Matches the start address at any width and keeps the order; a byte access at `address` + 1 is
// left out.
std::vector<Access> at(const std::vector<Access>& accesses, uint32_t address)
{
    std::vector<Access> out;
    for (const auto& a : accesses) {
        if ((a.kind == AccessKind::read || a.kind == AccessKind::write) && a.address == address) {
            out.push_back(a);
        }
    }
    return out;
}

std::vector<Access> writes(const std::vector<Access>& accesses)
{
    std::vector<Access> out;
    for (const auto& a : accesses) {
        if (a.kind == AccessKind::write) {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace expect
