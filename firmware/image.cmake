# The ARM image: mandelbrot.elf, mandelbrot.bin and a map file.
add_library(firmware_objects OBJECT ${FIRMWARE_SOURCES})
target_include_directories(firmware_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(firmware_objects PRIVATE ${FIRMWARE_WARNINGS})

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
