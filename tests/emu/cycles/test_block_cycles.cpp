// The pricing of straight code by LLVM's tools, when the tools are not there: the reason given
// names the missing tool, as the profile's one line passes it on.
#include <gtest/gtest.h>

#include "emu/cycles/block_cycles.hpp"

namespace {

constexpr uint8_t THUMB_NOP[] = {0x00, 0xBF};

std::string reason_without(const emu::LlvmTools& tools)
{
    emu::BlockCycles pricing(tools);
    try {
        pricing.price({std::vector<uint8_t>(std::begin(THUMB_NOP), std::end(THUMB_NOP))});
    } catch (const emu::BlockCyclesError& e) {
        return e.what();
    }
    return "priced";
}

TEST(BlockCyclesWithoutTheTools, AMissingDisassemblerIsNamedAsNotFound)
{
    EXPECT_EQ(reason_without({"/nonexistent/llvm-mc", "/nonexistent/llvm-mca"}), "/nonexistent/llvm-mc not found");
}

}  // namespace
