// The firmware's memory map: where the image, its variables and stack, and the two frame buffers
// live. The linker script (mandelbrot.ld) is run through the preprocessor with this header, so
// the regions it places the image into are these numbers; the firmware, its tests and its
// benchmarks take them from here too.
//
// The numbers are macros only because the linker script cannot read C++; code uses the typed
// constants below.
#pragma once

// AXI SRAM: the image from its start, the frame buffers above it.
#define MEMORY_MAP_AXI_SRAM 0x24000000
#define MEMORY_MAP_AXI_SRAM_BYTES 0x00100000
#define MEMORY_MAP_IMAGE 0x24000000
#define MEMORY_MAP_IMAGE_BYTES 0x000B0000
#define MEMORY_MAP_FRAMEBUFFERS 0x240B0000
#define MEMORY_MAP_FRAMEBUFFERS_BYTES 0x0004B000
// DTCM: the variables, then the only stack.
#define MEMORY_MAP_DTCM 0x20000000
#define MEMORY_MAP_DTCM_BYTES 0x00020000
#define MEMORY_MAP_STACK_BYTES 0x00008000

#if defined(__cplusplus)

#include <cstdint>

namespace board::memory {

constexpr uint32_t AXI_SRAM = MEMORY_MAP_AXI_SRAM;
constexpr uint32_t AXI_SRAM_BYTES = MEMORY_MAP_AXI_SRAM_BYTES;
constexpr uint32_t AXI_SRAM_END = AXI_SRAM + AXI_SRAM_BYTES;

// The loaded image; a loader places it here and starts it from its vector table, its first word.
constexpr uint32_t IMAGE = MEMORY_MAP_IMAGE;
constexpr uint32_t IMAGE_BYTES = MEMORY_MAP_IMAGE_BYTES;
constexpr uint32_t VECTOR_TABLE = IMAGE;

// The two frame buffers, outside the loaded image; start-up clears them on every start.
constexpr uint32_t FRAMEBUFFERS = MEMORY_MAP_FRAMEBUFFERS;
constexpr uint32_t FRAMEBUFFERS_BYTES = MEMORY_MAP_FRAMEBUFFERS_BYTES;
constexpr uint32_t FRAMEBUFFERS_END = FRAMEBUFFERS + FRAMEBUFFERS_BYTES;
// One 320 x 240 picture of 16-bit pixels, rows packed.
constexpr uint32_t FRAMEBUFFER_WIDTH = 320;
constexpr uint32_t FRAMEBUFFER_HEIGHT = 240;
constexpr uint32_t FRAMEBUFFER_PIXELS = FRAMEBUFFER_WIDTH * FRAMEBUFFER_HEIGHT;
constexpr uint32_t FRAMEBUFFER_BYTES = FRAMEBUFFER_PIXELS * sizeof(uint16_t);
constexpr uint32_t FIRST_FRAMEBUFFER = FRAMEBUFFERS;
constexpr uint32_t SECOND_FRAMEBUFFER = FRAMEBUFFERS + FRAMEBUFFER_BYTES;
static_assert(2 * FRAMEBUFFER_BYTES == FRAMEBUFFERS_BYTES, "the frame-buffer region holds exactly two pictures");
static_assert(IMAGE + IMAGE_BYTES == FRAMEBUFFERS, "the frame buffers follow the image's room directly");
static_assert(FRAMEBUFFERS_END <= AXI_SRAM_END, "the frame buffers lie inside AXI SRAM");

// The memory-protection region that makes the frame buffers strongly ordered (display/cache.cpp).
constexpr uint32_t FRAMEBUFFER_MPU_REGION = 0;

constexpr uint32_t DTCM = MEMORY_MAP_DTCM;
constexpr uint32_t DTCM_BYTES = MEMORY_MAP_DTCM_BYTES;
constexpr uint32_t STACK_BYTES = MEMORY_MAP_STACK_BYTES;

}  // namespace board::memory

#if !defined(MANDEL_HOST)
// The linker script's symbols for what only linking decides: the bounds of the variables and of
// the stack, and where the initial values are loaded. Natively the seam has its own (reg.hpp).
extern "C" uint8_t __bss_start__[], __bss_end__[], __data_start__[], __data_end__[];
extern "C" const uint8_t __data_load__[];
extern "C" uint8_t __stack_top__[];
#endif

#endif
