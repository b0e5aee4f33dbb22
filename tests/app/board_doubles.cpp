#include "tests/app/board_doubles.hpp"

#include "firmware/board/cycle_counter.hpp"
#include "firmware/board/rng.hpp"

namespace {

template <typename T>
struct Script {
    std::vector<T> values;
    unsigned calls = 0;

    T next()
    {
        const T value = calls < values.size() ? values[calls] : T{0};
        // Counts reads past the end too, so the total shows reads the script did not foresee.
        ++calls;
        return value;
    }
};

Script<board::ButtonMask> buttons;
Script<uint32_t> rng;

}  // namespace

namespace doubles {

void script_buttons(std::vector<board::ButtonMask> masks) { buttons = {std::move(masks), 0}; }
unsigned buttons_reads() { return buttons.calls; }
void script_rng(std::vector<uint32_t> words) { rng = {std::move(words), 0}; }
unsigned rng_reads() { return rng.calls; }

}  // namespace doubles

namespace board {

ButtonMask buttons_read() { return buttons.next(); }
uint32_t rng_read() { return rng.next(); }
// A counter that stands still: the renderer's frame count is not what these tests look at.
uint32_t cycle_count() { return 0; }

}  // namespace board
