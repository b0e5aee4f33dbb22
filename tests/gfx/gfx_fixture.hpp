// Layer 1 configured as main does it: two 320x240 RGB565 buffers, full-screen window.
#pragma once

#include <cstdint>
#include <cstring>

#include "firmware/board/memory_map.hpp"
#include "firmware/gfx/draw.hpp"
#include "firmware/display/layer.hpp"
#include "firmware/gfx/layer.hpp"
#include "tests/support/display_fixture.hpp"

class LayerBoard : public DisplayBoard {
protected:
    static constexpr uint32_t BUFFER_A = board::memory::FIRST_FRAMEBUFFER;
    static constexpr uint32_t BUFFER_B = board::memory::SECOND_FRAMEBUFFER;
    static constexpr uint16_t WIDTH = board::memory::FRAMEBUFFER_WIDTH;
    static constexpr uint16_t HEIGHT = board::memory::FRAMEBUFFER_HEIGHT;
    static constexpr uint32_t BUFFER_BYTES = board::memory::FRAMEBUFFER_BYTES;

    // The layer code drives the controller, which the display bring-up has clocked.
    void clock_blocks() override
    {
        DisplayBoard::clock_blocks();
        support::enable_clocks(board, {support::LTDC_CLOCK});
    }
    void configure_layer1()
    {
        gfx::layer_select(1);
        display::layer_configure(BUFFER_A, BUFFER_B, WIDTH, HEIGHT, gfx::RGB565, &gfx::rgb565_ops);
        display::layer_set_window(0, 0, WIDTH, HEIGHT);
    }
    uint16_t* pixels(uint32_t buffer) { return reinterpret_cast<uint16_t*>(board.memory(buffer, BUFFER_BYTES)); }
    uint16_t pixel(uint32_t buffer, unsigned x, unsigned y) { return pixels(buffer)[y * WIDTH + x]; }
    // Both buffers and the memory just behind them filled with a value no operation writes.
    void fill_memory(uint16_t value)
    {
        uint16_t* p = pixels(BUFFER_A);
        for (uint32_t i = 0; i < (2 * BUFFER_BYTES + 0x1000) / 2; ++i) {
            p[i] = value;
        }
    }
};
