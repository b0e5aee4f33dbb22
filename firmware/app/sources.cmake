# Sources of firmware/app/.
list(APPEND FIRMWARE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view.cpp
)
