/*
 * Words the messages for a run that cannot go on, reducing a mask of awaited bits to the shortest
 * fitting bit description.
 */
#include "vboard/bus/stall.hpp"

#include <bit>

namespace vboard {

namespace {

constexpr unsigned REGISTER_BITS = 32;

// "bit 29", "bits 5:3", or "bits 0, 4" where they do not lie side by side.
std::string bits_named(uint32_t bits)
{
    // Needs a nonzero mask, which stall_line ensures by handling 0 itself.
    const auto low = static_cast<unsigned>(std::countr_zero(bits));
    const unsigned high = REGISTER_BITS - 1U - static_cast<unsigned>(std::countl_zero(bits));
    if (low == high) {
        return "bit " + std::to_string(low);
    }
    // The bits are adjacent when their count fills the span: 0x38 has 3 from 3 to 5, while 0x11
    // has 2 in a span of 5 and is listed.
    if (std::popcount(bits) == static_cast<int>(high - low + 1U)) {
        return "bits " + std::to_string(high) + ":" + std::to_string(low);
    }
    std::string named = "bits";
    for (unsigned b = low; b <= high; ++b) {
        if (((bits >> b) & 1U) != 0) {
            // Length 4 means the text is still just the word "bits", so no comma yet.
            named += (named.size() == 4 ? " " : ", ") + std::to_string(b);
        }
    }
    return named;
}

}  // namespace

std::string stall_line(const std::string& where, const std::string& register_name, uint32_t bits)
{
    const std::string what = bits == 0 ? register_name : register_name + " " + bits_named(bits);
    return "stall: waiting at " + where + " for " + what + ", which can never change";
}

std::string masked_loop_line(const std::string& where)
{
    return "stall: looping at " + where + " with interrupts masked, which nothing but a reset can end";
}

}  // namespace vboard
