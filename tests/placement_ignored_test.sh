#!/bin/sh
# SPDX-License-Identifier: MIT
# A stored place where the desktop will not heed it, as a user meets it:
# under an X window manager that puts every window in the middle of the
# screen (centring_wm, as sway's XWayland does), and on a Wayland desktop
# (weston's headless backend, read through its scene graph and screenshots).
# Neither may hide the lamps behind a box, each must say that the place
# cannot be restored, and neither may write the settings file.
#   placement_ignored_test.sh TEVLA CENTRING_WM
set -u
tevla=$1
centring_wm=$2
. "$(cd "$(dirname "$0")" && pwd)/x_session.sh"
passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
check() { if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi; }
for need in Xvfb xdotool xwininfo weston weston-debug weston-screenshooter convert; do
    command -v "$need" >/dev/null 2>&1 || { echo "FAIL $need is missing (scripts/install-deps --test)"; exit 1; }
done

cat >"$work/machine.sim" <<'SIM'
bios 0x00 0x03F8
io 0x3FC 0x03   # DTR, RTS
io 0x3FE 0x70   # CTS, DSR, RI
SIM
stored='[types]
os=1
[pos]
top=100
left=200'

# The lamps RS CS ER DR CD CI of the strip at $2,$3 in the image $1.
lamps() {
    image_pixels "$1" "$(($2 + 12)),$(($3 + 19)) $(($2 + 28)),$(($3 + 19)) $(($2 + 44)),$(($3 + 19)) \
$(($2 + 60)),$(($3 + 19)) $(($2 + 76)),$(($3 + 19)) $(($2 + 92)),$(($3 + 19))"
}
lime=0,255,0 green=0,128,0 red=255,0,0
lit="$lime $lime $lime $lime $green $red"

# --- X: a window manager that ignores the place a window asks for.
start_xvfb
"$centring_wm" >"$work/wm.out" 2>"$work/wm.log" &
pids="$pids $!"
within 50 grep -q ready "$work/wm.out" || { echo "FAIL the window manager did not start: $(cat "$work/wm.log")"; exit 1; }

strip() {  # the 128-pixel window among those named TEVLA (a box would be one too)
    for w in $(xdotool search --onlyvisible --name '^TEVLA$' 2>/dev/null); do
        xwininfo -id "$w" | grep -q 'Width: 128$' && echo "$w" && return 0
    done
    return 1
}
others() {  # the visible windows of the program other than the strip
    for w in $(xdotool search --onlyvisible --pid "$1" . 2>/dev/null); do
        [ "$w" = "$2" ] || echo "$w"
    done
}
# The height of the hint shown on RS: the override-redirect window that
# appears while the pointer rests there.
hint_height() {
    xdotool mousemove "$1" "$2"
    sleep 1.5
    xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r w; do
            xwininfo -id "$w" 2>/dev/null | awk '/Map State: IsViewable/{v=1} /Override Redirect State: yes/{o=1}
                /Height:/{h=$2} /Width:/{wd=$2} END{if (v && o && wd > 20) print h}'
        done | sort -n | tail -n 1
    xdotool mousemove 0 0
    sleep 0.3
}

# run NAME INI: the window with that settings file; sets win and x, y.
run_x() {
    printf '%s\n' "$2" >"$work/$1.ini"
    "$tevla" --sim "$work/machine.sim" --config "$work/$1.ini" >"$work/$1.log" 2>&1 &
    tevla_pid=$!
    pids="$pids $tevla_pid"
    win=""
    within 100 strip && win=$(strip)
    [ -n "$win" ] || { fail "$1: no window: $(cat "$work/$1.log")"; return 1; }
    sleep 1.5  # past the one-second apply of the stay-on-top state, and the second look at the place
    set -- $(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
    x=$1 y=$2
}

if run_x stored "$stored"; then
    check "the window manager's place, not the stored one" "448 369" "$x $y"
    check "no box beside or over the strip" "" "$(others "$tevla_pid" "$win" | xargs)"
    import -window root "$work/x.png" 2>/dev/null
    check "the lamps shown" "$lit" "$(lamps "$work/x.png" "$x" "$y")"
    told=$(hint_height $((x + 8)) $((y + 26)))
    # 位置記憶 by its access key: offered disabled, so nothing is written.
    xdotool mousemove $((x + 60)) $((y + 10)) sleep 0.2 click 3 sleep 0.4 key s sleep 0.4 key Escape
    sleep 0.3
    check "位置記憶 writes nothing" "$(printf '%s\n' "$stored" | tr '\n' ' ')" "$(tr '\n' ' ' <"$work/stored.ini")"
    kill "$tevla_pid" 2>/dev/null
    wait "$tevla_pid" 2>/dev/null
    # The same without a stored place: nothing to tell but the item's own
    # hint, so the lamps' hint is the plain one, and shorter.
    if run_x plain '[types]
os=1'; then
        plain=$(hint_height $((x + 8)) $((y + 26)))
        if [ -n "$told" ] && [ -n "$plain" ] && [ "$told" -gt "$plain" ]; then
            pass
        else
            fail "the lamps' hint tells the ignored place: ${told:-no hint} pixels high, ${plain:-no hint} without a stored place"
        fi
        kill "$tevla_pid" 2>/dev/null
        wait "$tevla_pid" 2>/dev/null
    fi
fi

# --- Wayland: no window places itself, and the compositor puts a box
# where it likes (sway: centred on the strip).
unset DISPLAY
export WAYLAND_DISPLAY=tevla-test-$$
XDG_CONFIG_HOME=$work weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
    --socket="$WAYLAND_DISPLAY" --idle-time=0 --debug --no-config >"$work/weston.log" 2>&1 &
pids="$pids $!"
within 100 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || { echo "FAIL weston did not start: $(tail -5 "$work/weston.log")"; exit 1; }
printf '%s\n' "$stored" >"$work/wayland.ini"
QT_QPA_PLATFORM=wayland "$tevla" --sim "$work/machine.sim" --config "$work/wayland.ini" \
    >"$work/wayland.log" 2>&1 &
tevla_pid=$!
pids="$pids $tevla_pid"
# The program's top-level windows as "x,y wxh", one a line.
toplevels() {
    timeout 5 weston-debug scene-graph 2>/dev/null | awk -v pid="$tevla_pid" '
        /View [0-9]+ \(role xdg_toplevel, PID / { mine = index($0, "PID " pid ",") > 0; next }
        mine && /position:/ { gsub(/[(),]/, " "); print $2 "," $3 " " ($5 - $2) "x" ($6 - $3); mine = 0 }'
}
if within 100 sh -c "$(command -v weston-debug) scene-graph 2>/dev/null | grep -q 'PID $tevla_pid,'"; then
    sleep 2.5  # past the first frame, when a box would come, and the stay-on-top apply
    windows=$(toplevels)
    check "Wayland: the strip alone, no box the compositor could put over it" "1" \
        "$(printf '%s\n' "$windows" | grep -c .)"
    strip_at=$(printf '%s\n' "$windows" | awk '$2 == "128x29" { print $1 }' | head -n 1)
    if [ -n "$strip_at" ]; then
        (cd "$work" && timeout 10 weston-screenshooter >/dev/null 2>&1)
        shot=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -n 1)
        check "Wayland: the lamps shown" "$lit" "$(lamps "$shot" "${strip_at%,*}" "${strip_at#*,}")"
    else
        fail "Wayland: no 128x29 strip among $(printf '%s\n' "$windows" | xargs)"
    fi
    check "Wayland: the stored place kept in the file" "$(printf '%s\n' "$stored" | tr '\n' ' ')" \
        "$(tr '\n' ' ' <"$work/wayland.ini")"
else
    fail "Wayland: no window: $(cat "$work/wayland.log")"
fi

echo "placement: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
