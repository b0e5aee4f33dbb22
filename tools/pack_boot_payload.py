#!/usr/bin/env python3
"""The boot loader's payload: the header the loader checks, then the image's bytes padded with
zeros to whole 64-bit words. The layout is firmware/bootloader/boot_map.hpp's PayloadHeader.

    pack_boot_payload.py IMAGE.bin PAYLOAD.bin
"""
import os
import struct
import sys
import zlib

MAGIC = 0x4D49424D  # "MBIM" in flash, byte by byte
PAD = 8
# The payload's sectors (BOOT_MAP_PAYLOAD_BYTES) less the header, and the image's room in AXI SRAM.
MAX_PADDED_LENGTH = min(0x0001E000 - 16, 0x000B0000)


def main(image_path, payload_path):
    with open(image_path, "rb") as f:
        image = f.read()
    padding = -len(image) % PAD
    body = image + bytes(padding)
    if len(body) > MAX_PADDED_LENGTH:
        sys.exit(f"{image_path}: {len(body)} bytes padded, more than the payload's {MAX_PADDED_LENGTH}")
    checked = struct.pack("<III", MAGIC, len(image), zlib.crc32(body))
    header = checked + struct.pack("<I", zlib.crc32(checked))
    partial = payload_path + ".part"
    with open(partial, "wb") as f:
        f.write(header + body)
    os.replace(partial, payload_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
