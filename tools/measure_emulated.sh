#!/bin/sh
# What `make measure` does, against the emulated board: mandelsim runs the image with its ST-LINK
# endpoint and a key that leaves the title, and OpenOCD reads the last picture's cycles through
# tools/board.cfg, unchanged but for the probe's backend. The emulated core takes one cycle per
# instruction: the figure counts the renderer's instructions, not the Cortex-M7's cycles.
#   tools/measure_emulated.sh MANDELSIM OUT OPENOCD IMAGE CORE_HZ
set -eu
mandelsim=$1
out=$2
openocd=$3
image=$4
core_hz=$5
address=$(tools/frame_cycles_address.sh "$image")
. "$(dirname "$0")/stlink_port.sh"

work=$(mktemp -d)
sim=
cleanup() {
    # The run waits for keys that will not come: it ends when the reading is done.
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"
printf 'wait 400\ntap ZOOM_IN\nwait 3600000\n' >"$work/script"
mkfifo "$work/said"
"$mandelsim" run --stlink 0 --headless --image "$image" --script "$work/script" --out "$out" >"$work/said" 2>&1 &
sim=$!
exec 3<"$work/said"

read_stlink_port
if [ -z "$port" ]; then
    exit 1
fi
cat <&3 >/dev/null &

echo "$openocd -f tools/board.cfg -c 'hla_stlink_backend tcp $port' -c 'measure_frame $address $core_hz'"
"$openocd" -f tools/board.cfg -c "hla_stlink_backend tcp $port" -c "measure_frame $address $core_hz"
