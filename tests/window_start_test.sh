#!/bin/sh
# SPDX-License-Identifier: MIT
# The window program as it starts on an X server without a window manager.
# With a port selected that cannot be read (COM4, which no machine here
# has), its notice box comes up beside the strip, and its repaints go in the
# X requests themselves, never through a shared-memory segment. With a port
# it reads, the strip alone, unless the settings ask to stay on top, which
# nothing here can do; a serial tty that does not exist is told too.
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

kill "$tevla_pid"
wait "$tevla_pid" 2>/dev/null

# Steady lines in a register file: the lamps are read, so nothing is said
# unless the settings ask for what this desktop cannot do.
printf 'io 0x32 0x80\nio 0x33 0x1F\n' >"$work/steady.sim"
for case in "plain||1" "on top stored|[stile]\ntop=1\n|2" "off stored|[stile]\ntop=0\n|1" \
    "ttyUSB99 named|--port ttyUSB99|2"; do
    name=${case%%|*}
    rest=${case#*|}
    settings=${rest%|*}
    expected=${rest##*|}
    rm -f "$work/TEVLA.INI"
    case $settings in
        --port*) set -- --port "${settings#--port }" ;;
        *) printf "$settings" >"$work/TEVLA.INI"; set -- --sim "$work/steady.sim" ;;
    esac
    "$tevla" --config "$work/TEVLA.INI" "$@" >"$work/tevla.log" 2>&1 &
    tevla_pid=$!
    pids="$pids $tevla_pid"
    within 100 sh -c "[ \$(xdotool search --onlyvisible --pid $tevla_pid 2>/dev/null | wc -l) -ge 1 ]" ||
        fail "$name: no strip"
    # Past the stored stay-on-top's apply (1 s) and the first ticks.
    within 30 sh -c "[ \$(xdotool search --onlyvisible --pid $tevla_pid 2>/dev/null | wc -l) -ge $expected ]"
    sleep 1.5
    [ "$(windows)" -eq "$expected" ] ||
        fail "$name: $(windows) window(s) up, not $expected; log: $(cat "$work/tevla.log")"
    kill "$tevla_pid"
    wait "$tevla_pid" 2>/dev/null
done

[ "$failures" -eq 0 ] && echo "window start: passed"
[ "$failures" -eq 0 ]
