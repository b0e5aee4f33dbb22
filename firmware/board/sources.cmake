# Sources of firmware/board/.
list(APPEND FIRMWARE_SOURCES
)
