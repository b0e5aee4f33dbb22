# Sources of firmware/display/.
list(APPEND FIRMWARE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lcd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/display.cpp
    ${CMAKE_CURRENT_LIST_DIR}/backlight.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layer.cpp
)
