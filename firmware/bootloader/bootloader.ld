/* The boot loader in flash sector 0, and, in the flash image, the payload from sector 1: the
 * header and the explorer's image as the build packed them. Nothing is loaded into RAM: the
 * loader has no variables (its stack is the top of DTCM), and OpenOCD's flash write takes every
 * loadable section for flash.
 *
 * The build runs this script through the C preprocessor with the loader's map (boot_map.hpp). */
#include "firmware/bootloader/boot_map.hpp"

MEMORY
{
    LOADER (rx)  : ORIGIN = BOOT_MAP_FLASH, LENGTH = BOOT_MAP_LOADER_BYTES
    PAYLOAD (r)  : ORIGIN = BOOT_MAP_PAYLOAD, LENGTH = BOOT_MAP_PAYLOAD_BYTES
}

ENTRY(boot_reset)

SECTIONS
{
    .vectors :
    {
        KEEP(*(.vectors))
    } > LOADER

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > LOADER

    /* Kept only where a payload object is linked in (the flash image). */
    .payload :
    {
        KEEP(*(.payload))
    } > PAYLOAD

    .data : { *(.data .data.*) } > LOADER
    .bss : { *(.bss .bss.* COMMON) } > LOADER
    ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the loader has variables: nothing initialises them")

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}
