#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/app/board_init.hpp"
#include "firmware/display/cache.hpp"
#include "tests/support/board_after_bringup.hpp"
#include "vboard/off_chip/panel.hpp"

namespace {

constexpr uint32_t WHITE = 0xFFFFFF;
constexpr std::size_t BUFFER_BYTES = 320 * 240 * 2;

class Coherence : public BoardAfterBringUp {
protected:
    // From reset again, through board initialisation and main's display steps.
    void bring_up_again(bool framebuffer_region)
    {
        board.reset();
        host::restore_firmware_ram();
        std::memset(board.memory(FRAME_BUFFER_A, 2 * BUFFER_BYTES), 0, 2 * BUFFER_BYTES);  // as start-up clears them
        app::board_init();
        display_steps_of_main(framebuffer_region);
    }
    unsigned white_pixels()
    {
        unsigned lit = 0;
        for (uint32_t pixel : board.panel().picture().rgb) {
            lit += pixel == WHITE ? 1U : 0U;
        }
        return lit;
    }
};

// The controller fetches past the core's data cache: the frame buffers must be memory that
// the cache does not hold back, or the panel shows what memory holds, not the title.
TEST_F(Coherence, FrameBuffersTheDataCacheHoldsBackAreReportedOnceAndShowStaleMemory)
{
    struct Case {
        const char* what;
        bool framebuffer_region;
        bool cache_cleaned_and_off;
        std::size_t reports;
        bool title_shown;
    };
    const Case cases[] = {
        {"strongly ordered frame buffers", true, false, 0, true},
        {"no frame-buffer region", false, false, 1, false},
        {"no frame-buffer region, the cache cleaned and switched off after drawing", false, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bring_up_again(c.framebuffer_region);
        if (c.cache_cleaned_and_off) {
            display::cache_enable(1, 0);
        }
        board.clock().advance(10 * vboard::PS_PER_S / 60);  // frames go by
        ASSERT_EQ(board.reports().size(), c.reports);
        if (c.reports != 0) {
            EXPECT_EQ(board.reports().back().rfind("LTDC layer 1: expected its frame buffer at 0x240D5800 in memory "
                                                   "the data cache does not hold back",
                                                   0),
                      0U)
                << board.reports().back();
        }
        EXPECT_TRUE(board.panel().ready()) << "the panel itself came up";
        EXPECT_EQ(white_pixels() > 100, c.title_shown);
    }
}

}  // namespace
