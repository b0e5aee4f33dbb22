#!/usr/bin/env python3
"""Fails on an include that runs against the layers (ARCHITECTURE.md, "The layers").

Usage: tools/check_layers.py [ROOT]   (ROOT: the source tree, by default the one this file is in)

Every #include "folder/..." of the project's own code is checked against the folder it is in:
a folder may include itself and what lies below it, nothing above or beside it. One line per
include that breaks this, and exit status 1; nothing printed and 0 when every include holds.
"""

import pathlib
import re
import sys

# The firmware, top to bottom; bootloader/ is a second image on the same ground floor.
FIRMWARE = ["firmware/app", "firmware/display", "firmware/gfx", "firmware/board"]
# The virtual board: the assembly of the machine above the models, the models above their base.
VBOARD = ["vboard/machine", "vboard/off_chip", "vboard/peripherals", "vboard/cortex_m7", "vboard/bus"]
# mandelsim's folders, top to bottom.
SIM = ["sim/cli", "sim/run", "sim/window", "sim/script", "sim/probe", "sim/output"]


def below(order, folder):
    """The folder and every one after it in a top-to-bottom order."""
    return order[order.index(folder):]


# What each folder may include: a prefix of the included path ("vboard/" is all of vboard).
ALLOWED = {folder: below(FIRMWARE, folder) for folder in FIRMWARE}
ALLOWED["firmware/bootloader"] = ["firmware/bootloader", "firmware/board"]
ALLOWED.update({folder: below(VBOARD, folder) for folder in VBOARD})
# The emulator runs the image against the board: never the firmware's sources, never the seam.
ALLOWED["emu"] = ["emu", "vboard"]
# The native way joins the firmware and the board.
ALLOWED["host"] = ["host", "firmware", "vboard"]
ALLOWED.update({folder: below(SIM, folder) + ["emu", "host", "vboard", "firmware"] for folder in SIM})

# The project's top folders: an include that starts with one of them is the project's own.
PROJECT = ("firmware/", "vboard/", "emu/", "host/", "sim/", "tests/", "bench/", "tools/")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".inc", ".S"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The entry of ALLOWED that rules a source file (its path relative to the root), or None."""
    parts = path.parts
    for depth in (2, 1):
        key = "/".join(parts[:depth])
        if len(parts) > depth and key in ALLOWED:
            return key
    return None


def is_within(included, prefix):
    return included == prefix or included.startswith(prefix + "/")


def violations(root):
    for top in ("firmware", "vboard", "emu", "host", "sim"):
        for file in sorted((root / top).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            relative = file.relative_to(root)
            folder = folder_of(relative)
            if folder is None:
                yield f"{relative}: in no layer of ARCHITECTURE.md"
                continue
            allowed = ALLOWED[folder]
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match or not match.group(1).startswith(PROJECT):
                    continue
                included = match.group(1)
                if not any(is_within(included, prefix) for prefix in allowed):
                    yield (f"{relative}:{number}: includes {included}: {folder} may include only "
                           + ", ".join(allowed))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
