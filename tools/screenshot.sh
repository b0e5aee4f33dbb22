#!/bin/sh
# The README's picture of the window: `mandelsim run` on the emulated image in a real window on an
# X server of its own (Xvfb), a script taking it from power-on to the explorer's first view, then
# the window's part of the screen captured as the X server holds it (xwd, cut and converted with
# netpbm).
#   tools/screenshot.sh MANDELSIM IMAGE OUTPUT.png
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 MANDELSIM IMAGE OUTPUT.png" >&2
    exit 2
fi
mandelsim=$1
image=$2
output=$3
. "$(dirname "$0")/x_session.sh"
x_session screenshot xdotool xwd xwdtopnm pnmcut pnmtopng
start_xvfb 1024x768x24

# Bring-up and the title, a key, the first picture drawn.
cat >"$work/first-view.txt" <<'EOF'
wait 400
tap ZOOM_IN
idle
EOF
"$mandelsim" run --image "$image" --script "$work/first-view.txt" --out "$work" >"$work/run.log" 2>&1 &
child_pid=$!

# The window stays open after the script's end: that line says the first view is on the panel.
tries=0
until grep -q "the script ran to its end" "$work/run.log"; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 "$child_pid" 2>/dev/null; then
        cat "$work/run.log" >&2
        echo "screenshot: the run did not reach the first view" >&2
        exit 1
    fi
    sleep 0.1
done
# The status line's figures (frames a second, speed) are measured over the last second.
sleep 2
window=$(xdotool search --name '^mandelsim$' | head -n 1)
# The window itself is of a 32-bit visual, whose alpha byte xwdtopnm takes for a colour channel
# (the green bezel came out violet): the root window's pixels are plain RGB, so its rectangle is cut.
eval "$(xdotool getwindowgeometry --shell "$window")"
xwd -silent -root | xwdtopnm 2>/dev/null | pnmcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" |
    pnmtopng >"$work/window.png"
mv "$work/window.png" "$output"
echo "wrote $output"
