#!/bin/sh
# SPDX-License-Identifier: MIT
# The window program as it starts with a port selected that cannot be read
# (COM4, which no machine here has): its notice box comes up beside the
# strip, and its repaints go in the X requests themselves, never through a
# shared-memory segment.
#   window_start_test.sh TEVLA
set -u
tevla=$1
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
failures=0
fail() { failures=$((failures + 1)); echo "FAIL $*"; }

within() {  # tenths of a second, then the command
    n=$1
    shift
    while [ "$n" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
within 100 test -s "$work/display" || { echo "FAIL Xvfb did not start"; exit 1; }
DISPLAY=:$(cat "$work/display")
export DISPLAY
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_XCB_NO_MITSHM
xdpyinfo | grep -q MIT-SHM || { echo "FAIL the X server offers no MIT-SHM to refuse"; exit 1; }

printf '[types]\nos=1\n[dosv]\nport=3\n' >"$work/TEVLA.INI"
"$tevla" --config "$work/TEVLA.INI" >"$work/tevla.log" 2>&1 &
tevla_pid=$!
pids="$pids $tevla_pid"

# The strip and the notice: two windows of the program.
windows() { xdotool search --onlyvisible --pid "$tevla_pid" 2>/dev/null | wc -l; }
if ! within 100 sh -c "[ \$(xdotool search --onlyvisible --pid $tevla_pid 2>/dev/null | wc -l) -ge 2 ]"; then
    fail "no start notice beside the strip ($(windows) window(s)); log:"
    cat "$work/tevla.log"
fi
sleep 1.2  # a few ticks of repaints
if grep -qE "SYSV|memfd:xorg" "/proc/$tevla_pid/maps"; then
    fail "a shared-memory segment is mapped: $(grep -E "SYSV|memfd:xorg" "/proc/$tevla_pid/maps" | head -n 1)"
fi

[ "$failures" -eq 0 ] && echo "window start: passed"
[ "$failures" -eq 0 ]
