# The ARM image: mandelbrot.elf, mandelbrot.bin and a map file.
add_library(firmware_objects OBJECT ${FIRMWARE_SOURCES})
target_include_directories(firmware_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(firmware_objects PRIVATE ${FIRMWARE_WARNINGS})
