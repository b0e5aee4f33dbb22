# Sources of firmware/app/.
list(APPEND FIRMWARE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/board_init.cpp
    ${CMAKE_CURRENT_LIST_DIR}/explorer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/palette_seed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sine_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view.cpp
)
# The escape loop of two pixels: scheduled by hand for the core in the image, in C++ natively.
if(CMAKE_CROSSCOMPILING)
    list(APPEND FIRMWARE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/escape_row.S)
else()
    list(APPEND FIRMWARE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/escape_row.cpp)
endif()
