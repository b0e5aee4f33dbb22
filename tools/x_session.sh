# Sourced by the scripts that draw the README's pictures: an X server of their own (Xvfb), on a
# display number it picks itself, and a work folder, both gone when the script ends.
#   x_session NAME TOOL...   the tools needed beside Xvfb (a missing one is said, as NAME: ...)
#   start_xvfb SCREEN        the server, e.g. 1024x768x24; DISPLAY names it
# A program the script starts in the background goes into child_pid, to be stopped at the end.

x_session() {
    name=$1
    shift
    for tool in Xvfb "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$name: $tool is missing (make deps installs it)" >&2; exit 1; }
    done
    work=$(mktemp -d)
    xvfb_pid=
    child_pid=
    trap x_session_end EXIT INT TERM
}

x_session_end() {
    [ -n "$child_pid" ] && kill "$child_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}

# Xvfb writes the display number it took into the pipe it is given; -noreset keeps it from
# resetting, and refusing clients meanwhile, each time its last client leaves.
start_xvfb() {
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r number <"$work/display"
    export DISPLAY=":$number"
}
