#!/bin/sh
# The board owner's load or flash command against the emulated board: mandelsim stands in for the
# board and its ST-LINK, and OpenOCD runs through tools/board.cfg unchanged but for the probe's
# backend.
#   tools/load_emulated.sh MANDELSIM OUT OPENOCD STEP IMAGE [RUN OPTION...]
# STEP is the board file's step (load_and_start, flash_and_start); the RUN OPTIONs go to
# `mandelsim run` (--blank: RAM empty, for a load; --flash FILE: the board's flash).
# The run waits for the probe, OpenOCD does its step and leaves; the run then goes on (in its
# window when a display answers) to its end.
set -eu
mandelsim=$1
out=$2
openocd=$3
step=$4
image=$5
shift 5
. "$(dirname "$0")/stlink_port.sh"

said_dir=$(mktemp -d)
trap 'rm -rf "$said_dir"' EXIT
mkfifo "$said_dir/said"
"$mandelsim" run --stlink 0 --out "$out" "$@" >"$said_dir/said" 2>&1 &
sim=$!
exec 3<"$said_dir/said"

read_stlink_port
if [ -z "$port" ]; then
    wait "$sim" || exit $?
    exit 1
fi
# The rest of what the run says, as it says it.
cat <&3 &

echo "$openocd -f tools/board.cfg -c 'hla_stlink_backend tcp $port' -c '$step $image'"
if ! "$openocd" -f tools/board.cfg -c "hla_stlink_backend tcp $port" -c "$step $image"; then
    # The core stays halted for a debugger that will not come.
    kill "$sim" 2>/dev/null || true
    wait "$sim" || true
    exit 1
fi
wait "$sim"
