# Sources of firmware/gfx/.
list(APPEND FIRMWARE_SOURCES
)
