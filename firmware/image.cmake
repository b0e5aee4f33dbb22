# The ARM image: mandelbrot.elf, mandelbrot.bin (what a loader places at 0x24000000) and a map file.
add_library(firmware_objects OBJECT ${FIRMWARE_SOURCES})
# The image is built for size; the renderer, where nearly all of a frame's cycles go, is built for
# speed. Measured on the emulated image (bench_render_image): at -O2 a frame takes more
# instructions than at -Os, but its escape loop issues in fewer cycles on the core's in-order
# pipeline (separate multiplies and subtractions instead of chained multiply-subtracts, and the
# loop's operations interleaved), about a quarter fewer for the whole frame; -O3 gives the same
# code as -O2.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app/render.cpp PROPERTIES COMPILE_OPTIONS -O2)
target_include_directories(firmware_objects PUBLIC ${PROJECT_SOURCE_DIR})
# Stack use per function (.su beside each object), for the worst-case stack of the call chains.
target_compile_options(firmware_objects PRIVATE ${FIRMWARE_WARNINGS} -fstack-usage)

# The linker script takes its regions from the firmware's memory map: it is run through the C
# preprocessor first (-undef: no target macros such as `arm` may rewrite its words).
set(MANDEL_LINKER_SCRIPT_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/board/mandelbrot.ld)
set(MANDEL_LINKER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.ld)
add_custom_command(OUTPUT ${MANDEL_LINKER_SCRIPT}
    COMMAND ${CMAKE_CXX_COMPILER} -E -P -undef -x c -I${PROJECT_SOURCE_DIR} ${MANDEL_LINKER_SCRIPT_SOURCE}
            -o ${MANDEL_LINKER_SCRIPT}
    DEPENDS ${MANDEL_LINKER_SCRIPT_SOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/board/memory_map.hpp
    COMMENT "Preprocessing the linker script"
    VERBATIM)
add_custom_target(mandelbrot_linker_script DEPENDS ${MANDEL_LINKER_SCRIPT})
add_executable(mandelbrot $<TARGET_OBJECTS:firmware_objects>)
add_dependencies(mandelbrot mandelbrot_linker_script)
set_target_properties(mandelbrot PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${MANDEL_LINKER_SCRIPT})
target_link_options(mandelbrot PRIVATE
    -T${MANDEL_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.map
    -Wl,--print-memory-usage)
target_link_libraries(mandelbrot PRIVATE m)
add_custom_command(TARGET mandelbrot POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:mandelbrot> ${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.bin
    COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:mandelbrot>
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.bin ${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.map
    VERBATIM)

# The app's objects (renderer, palette, view) must hold no fused multiply-add: the pixels depend on
# each product being rounded on its own.
set(APP_OBJECTS "$<FILTER:$<TARGET_OBJECTS:firmware_objects>,INCLUDE,/app/>")
add_custom_target(app_no_fma ALL
    COMMAND ${PROJECT_SOURCE_DIR}/tools/check_no_fma.sh ${CMAKE_OBJDUMP} ${APP_OBJECTS}
    COMMAND_EXPAND_LISTS
    DEPENDS firmware_objects
    COMMENT "Checking the app's object code for fused multiply-adds"
    VERBATIM)

# `cmake --build --preset firmware --target app_size`: code and data of the app's objects.
add_custom_target(app_size
    COMMAND ${CMAKE_SIZE} -t ${APP_OBJECTS}
    COMMAND_EXPAND_LISTS
    DEPENDS firmware_objects
    VERBATIM)
include(${CMAKE_CURRENT_LIST_DIR}/bootloader/bootloader.cmake)
