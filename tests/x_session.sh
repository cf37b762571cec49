# SPDX-License-Identifier: MIT
# Sourced by the tests that run the window in an X server of their own: a
# work folder and its clean-up, a wait with a limit, Xvfb on a free
# display, and the colours of an image's pixels. The sourcing script sets `pids` ("") before, adds the processes
# it starts to it, and calls start_xvfb.

work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Waits up to $1 tenths of a second for the command that follows to succeed.
within() {
    n=$1
    shift
    while [ "$n" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

# An X server on a free display, 1024x768 unless told otherwise, and no
# other display or platform for Qt to take.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids="$pids $!"
    within 100 test -s "$work/display" || { echo "FAIL Xvfb did not start"; exit 1; }
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# The colours of the pixels "x,y x,y ..." of the image $1, as
# "r,g,b r,g,b ...".
image_pixels() {
    convert "$1" -depth 8 txt:- | awk -v want="$2" '
        BEGIN { n = split(want, w, " ") }
        { split($1, xy, /[,:]/); key = xy[1] "," xy[2]
          for (i = 1; i <= n; i++) if (w[i] == key) {
              match($0, /\([0-9]+,[0-9]+,[0-9]+/); got[i] = substr($0, RSTART + 1, RLENGTH - 1) } }
        END { for (i = 1; i <= n; i++) printf "%s%s", got[i], (i < n ? " " : "\n") }'
}
