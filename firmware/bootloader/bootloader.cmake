# The boot loader and the flash image, beside the RAM image:
#   bootloader.elf           the loader alone (its payload sectors erased)
#   mandelbrot-flash.elf     the loader and, as its payload, mandelbrot.bin with the header the
#                            loader checks, all at flash addresses; .hex and .bin beside it (the
#                            .bin from 0x08000000, the gap before the payload 0xFF, as erased flash)
set(BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BOOT_OUT ${CMAKE_CURRENT_BINARY_DIR})

# The loader runs before anything has enabled the floating-point unit, so it holds no
# floating-point instruction (the compiler would otherwise move 64-bit values through them);
# freestanding, with no C library behind it (a copy loop must not become a call to memcpy).
add_library(boot_objects OBJECT ${BOOT_DIR}/boot.cpp ${BOOT_DIR}/crc32.cpp ${BOOT_DIR}/payload_check.cpp)
target_include_directories(boot_objects PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(boot_objects PRIVATE ${FIRMWARE_WARNINGS} -mfloat-abi=soft -ffreestanding
                       -fno-tree-loop-distribute-patterns -fstack-usage)

set(BOOT_LINKER_SCRIPT_SOURCE ${BOOT_DIR}/bootloader.ld)
set(BOOT_LINKER_SCRIPT ${BOOT_OUT}/bootloader.ld)
add_custom_command(OUTPUT ${BOOT_LINKER_SCRIPT}
    COMMAND ${CMAKE_CXX_COMPILER} -E -P -undef -x c -I${PROJECT_SOURCE_DIR} ${BOOT_LINKER_SCRIPT_SOURCE}
            -o ${BOOT_LINKER_SCRIPT}
    DEPENDS ${BOOT_LINKER_SCRIPT_SOURCE} ${BOOT_DIR}/boot_map.hpp ${PROJECT_SOURCE_DIR}/firmware/board/memory_map.hpp
    COMMENT "Preprocessing the boot loader's linker script"
    VERBATIM)
add_custom_target(boot_linker_script DEPENDS ${BOOT_LINKER_SCRIPT})

# The payload: the header and the padded image, as an object whose one section is `.payload`.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BOOT_PAYLOAD_BIN ${BOOT_OUT}/mandelbrot-payload.bin)
set(BOOT_PAYLOAD_OBJECT ${BOOT_OUT}/mandelbrot-payload.o)
add_custom_command(OUTPUT ${BOOT_PAYLOAD_BIN} ${BOOT_PAYLOAD_OBJECT}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pack_boot_payload.py ${BOOT_OUT}/mandelbrot.bin
            ${BOOT_PAYLOAD_BIN}
    COMMAND ${CMAKE_OBJCOPY} -I binary -O elf32-littlearm -B arm
            --rename-section .data=.payload,alloc,load,readonly,data,contents
            mandelbrot-payload.bin mandelbrot-payload.o
    DEPENDS mandelbrot ${PROJECT_SOURCE_DIR}/tools/pack_boot_payload.py
    WORKING_DIRECTORY ${BOOT_OUT}
    COMMENT "Packing mandelbrot.bin as the boot loader's payload"
    VERBATIM)
add_custom_target(boot_payload DEPENDS ${BOOT_PAYLOAD_OBJECT})

# boot_image(NAME [PAYLOAD object]): the loader linked at 0x08000000, with the payload if given.
function(boot_image name)
    cmake_parse_arguments(B "" "PAYLOAD" "" ${ARGN})
    add_executable(${name} $<TARGET_OBJECTS:boot_objects> ${B_PAYLOAD})
    add_dependencies(${name} boot_linker_script)
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${BOOT_LINKER_SCRIPT})
    target_link_options(${name} PRIVATE -nostdlib -T${BOOT_LINKER_SCRIPT} -Wl,-Map=${BOOT_OUT}/${name}.map)
endfunction()

boot_image(bootloader)

set_source_files_properties(${BOOT_PAYLOAD_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
boot_image(mandelbrot-flash PAYLOAD ${BOOT_PAYLOAD_OBJECT})
add_dependencies(mandelbrot-flash boot_payload)
add_custom_command(TARGET mandelbrot-flash POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:mandelbrot-flash> ${BOOT_OUT}/mandelbrot-flash.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary --gap-fill 0xFF $<TARGET_FILE:mandelbrot-flash> ${BOOT_OUT}/mandelbrot-flash.bin
    COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:mandelbrot-flash>
    BYPRODUCTS ${BOOT_OUT}/mandelbrot-flash.hex ${BOOT_OUT}/mandelbrot-flash.bin ${BOOT_OUT}/mandelbrot-flash.map
    VERBATIM)
