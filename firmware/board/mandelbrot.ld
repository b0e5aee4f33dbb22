/* The image runs from RAM: a loader places it in AXI SRAM at its start and starts it at word 1
 * of the vector table with the stack pointer from word 0. Variables and the stack live in DTCM;
 * the two frame buffers sit in AXI SRAM above the image and are not part of it.
 *
 * The build runs this script through the C preprocessor: the regions' numbers are the firmware's
 * memory map (memory_map.hpp), written there once. */
#include "firmware/board/memory_map.hpp"

MEMORY
{
    IMAGE (rwx)       : ORIGIN = MEMORY_MAP_IMAGE, LENGTH = MEMORY_MAP_IMAGE_BYTES
    FRAMEBUFFERS (rw) : ORIGIN = MEMORY_MAP_FRAMEBUFFERS, LENGTH = MEMORY_MAP_FRAMEBUFFERS_BYTES
    DTCM (rw)         : ORIGIN = MEMORY_MAP_DTCM, LENGTH = MEMORY_MAP_DTCM_BYTES
}

STACK_SIZE = MEMORY_MAP_STACK_BYTES;

/* board::reset_handler() */
ENTRY(_ZN5board13reset_handlerEv)

SECTIONS
{
    .vectors :
    {
        KEEP(*(.vectors))
    } > IMAGE

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > IMAGE

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > IMAGE

    /* Start-up runs no constructors: nothing may need them. */
    .init_array :
    {
        KEEP(*(.init_array*))
    } > IMAGE
    ASSERT(SIZEOF(.init_array) == 0, "static constructors in the image: start-up does not run them")

    /* RAM of the image itself, outside DTCM (the C library's error number). */
    .axi_ram :
    {
        *(.axi_ram)
        . = ALIGN(4);
    } > IMAGE

    .data :
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > DTCM AT > IMAGE
    __data_load__ = LOADADDR(.data);
    __image_end__ = LOADADDR(.data) + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > DTCM

    /* The only stack, directly after the variables; not initialised. */
    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        __stack_bottom__ = .;
        . += STACK_SIZE;
        __stack_top__ = .;
    } > DTCM

    ASSERT(__image_end__ <= ORIGIN(FRAMEBUFFERS), "the image reaches into the frame buffers")
}
