#!/bin/sh
# GTKWave on the README's dump with docs/bring-up.gtkw, on an X server of its own (Xvfb): GTKWave
# itself lists the signals it shows, and every signal the save file names must be among them (a
# name the dump no longer has is dropped by GTKWave without a word). With OUTPUT.png, the view is
# then drawn and captured as the README's picture (xwd, converted and cut with netpbm).
#   tools/gtkwave_view.sh MANDELSIM IMAGE SAVEFILE [OUTPUT.png]
set -eu

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 MANDELSIM IMAGE SAVEFILE [OUTPUT.png]" >&2
    exit 2
fi
mandelsim=$1
image=$2
savefile=$3
output=${4:-}
. "$(dirname "$0")/x_session.sh"
x_session "gtkwave view" gtkwave xdotool xwd xwdtopnm pnmcut pnmtopng

# The view covers the bring-up only: the first 100 ms of any run hold it.
printf 'wait 100\n' >"$work/bring-up.txt"
"$mandelsim" run --headless --image "$image" --script "$work/bring-up.txt" --out "$work/out" \
    --vcd "$work/demo.vcd" >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; exit 1; }

start_xvfb 1280x800x24
# GTKWave reads ~/.gtkwaverc: a user's settings must not change the view.
export HOME="$work"

cat >"$work/list.tcl" <<'TCL'
puts "shown: [gtkwave::getDisplayedSignals]"
gtkwave::/File/Quit
TCL
gtkwave -S "$work/list.tcl" "$work/demo.vcd" "$savefile" >"$work/gtkwave.log" 2>&1 ||
    { cat "$work/gtkwave.log" >&2; echo "gtkwave view: GTKWave failed" >&2; exit 1; }
shown=$(sed -n 's/^shown: //p' "$work/gtkwave.log")
missing=
for signal in $(grep '^board\.' "$savefile"); do
    case " $shown " in *" $signal "*) ;; *) missing="$missing $signal" ;; esac
done
if [ -n "$missing" ]; then
    echo "gtkwave view: $savefile names signals the dump does not hold:$missing" >&2
    exit 1
fi
echo "GTKWave shows: $shown"
[ -n "$output" ] || exit 0

gtkwave "$work/demo.vcd" "$savefile" >"$work/gtkwave.log" 2>&1 &
child_pid=$!
tries=0
until xdotool search --name '^GTKWave' >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$child_pid" 2>/dev/null; then
        cat "$work/gtkwave.log" >&2
        echo "gtkwave view: no GTKWave window" >&2
        exit 1
    fi
    sleep 0.1
done
# The window is mapped before the waves are drawn into it.
sleep 2
# The signal list and the waves, without the window's title and tool bars.
xwd -silent -root | xwdtopnm 2>/dev/null | pnmcut -left 40 -top 92 -width 960 -height 282 | pnmtopng >"$work/view.png"
mv "$work/view.png" "$output"
echo "wrote $output"
