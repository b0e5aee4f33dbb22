#!/bin/sh
# The address of the explorer's app::last_frame_cycles in an image, as OpenOCD takes it.
#   tools/frame_cycles_address.sh IMAGE [NM]
set -eu
nm=${2:-arm-none-eabi-nm}
address=$("$nm" -C "$1" | awk '$3 == "app::last_frame_cycles" { print $1 }')
if [ -z "$address" ]; then
    echo "$1: no app::last_frame_cycles" >&2
    exit 1
fi
echo "0x$address"
