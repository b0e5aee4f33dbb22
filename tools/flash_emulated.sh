#!/bin/sh
# `make flash` against the emulated board, then the board powered on again from what was
# programmed, as after unplugging it:
#   tools/flash_emulated.sh MANDELSIM OUT OPENOCD IMAGE BOARD_FLASH
# First a headless run that only waits while OpenOCD, through tools/board.cfg, programs the flash,
# verifies it and resets the board (virtual time runs on meanwhile, about 2 s until OpenOCD
# leaves: the wait outlasts it by far); then
# a run with nothing but the board's flash (in a window when a display answers, else the demo).
set -eu
mandelsim=$1
out=$2
openocd=$3
image=$4
board_flash=$5

script=$(mktemp)
trap 'rm -f "$script"' EXIT
printf 'wait 60000\n' >"$script"
tools/load_emulated.sh "$mandelsim" "$out" "$openocd" flash_and_start "$image" \
    --headless --flash "$board_flash" --script "$script"
echo "$mandelsim run --flash $board_flash --out $out"
"$mandelsim" run --flash "$board_flash" --out "$out"
