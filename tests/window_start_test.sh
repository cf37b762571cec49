#!/bin/sh
# SPDX-License-Identifier: MIT
# The window program as it starts with a port selected that cannot be read
# (COM4, which no machine here has): its notice box comes up beside the
# strip, and its repaints go in the X requests themselves, never through a
# shared-memory segment.
#   window_start_test.sh TEVLA
set -u
tevla=$1
. "$(cd "$(dirname "$0")" && pwd)/x_session.sh"
failures=0
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
start_xvfb
unset QT_XCB_NO_MITSHM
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
