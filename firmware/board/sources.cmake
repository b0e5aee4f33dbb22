# Sources of firmware/board/.
list(APPEND FIRMWARE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/analog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_early_init.cpp
    ${CMAKE_CURRENT_LIST_DIR}/buttons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cycle_counter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rng.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timebase.cpp
)
# The image alone: the vector table, and the C library's error number kept out of DTCM.
if(CMAKE_CROSSCOMPILING)
    list(APPEND FIRMWARE_SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/errno.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vectors.cpp
    )
endif()
