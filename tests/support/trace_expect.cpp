#include "tests/support/trace_expect.hpp"

#include <sstream>

namespace expect {

namespace {

std::string around(const std::vector<Access>& accesses, std::size_t index)
{
    std::ostringstream out;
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
            return ::testing::AssertionFailure() << "first difference at access #" << i << ": expected "
                                                 << vboard::describe(expected[i]) << ", got "
                                                 << vboard::describe(actual[i]) << "\nactual trace around it:\n"
                                                 << around(actual, i);
        }
    }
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
