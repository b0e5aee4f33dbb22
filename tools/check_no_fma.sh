#!/bin/sh
# Fails when the given ARM object files contain a fused multiply-add. The colours are defined with
# every product rounded on its own; a fused instruction skips that rounding and changes pixels.
# Usage: check_no_fma.sh OBJDUMP OBJECT...
set -eu
objdump=$1
shift
status=0
for object in "$@"; do
    # vfma/vfms/vfnma/vfnms, with any condition or type suffix.
    found=$("$objdump" -d --no-show-raw-insn "$object" | grep -E '[[:space:]]vfn?m[as]([[:alnum:]]*)?(\.[[:alnum:]]+)*[[:space:]]' || true)
    if [ -n "$found" ]; then
        echo "fused multiply-add in $object:" >&2
        echo "$found" >&2
        status=1
    fi
done
if [ "$status" -eq 0 ]; then
    echo "no fused multiply-add in $# app object file(s)"
fi
exit "$status"
