# Sources of firmware/display/.
list(APPEND FIRMWARE_SOURCES
)
