# Sources of firmware/board/.
list(APPEND FIRMWARE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/buttons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_frequency.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rng.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timebase.cpp
)
