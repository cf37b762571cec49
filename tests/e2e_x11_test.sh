#!/bin/sh
# SPDX-License-Identifier: MIT
# The window in a real X server with a real window manager: place, lamp
# pixels, lamps following the registers, and the menu driven by mouse and
# access keys.
#   e2e_x11_test.sh TEVLA [SCREENSHOT]
set -u
tevla=$1
screenshot_out=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_session.sh"
passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() { failures=$((failures + 1)); echo "FAIL $*"; }
check() { if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi; }

# An X server of our own on a free display, and openbox on it.
start_xvfb
# First with no window manager at all: nothing keeps a window above the
# others, so いつも見たい is offered disabled and its access key writes nothing.
cat >"$work/plain.sim" <<'SIM'
bios 0x00 0x03F8
SIM
printf '[types]\nos=1\n[pos]\ntop=50\nleft=60\n' >"$work/no-wm.ini"
"$tevla" --sim "$work/plain.sim" --config "$work/no-wm.ini" >"$work/no-wm.log" 2>&1 &
no_wm_pid=$!
pids="$pids $no_wm_pid"
strip_without_wm() {  # the 128-pixel strip among the windows named TEVLA (a notice would be one too)
    for w in $(xdotool search --onlyvisible --name '^TEVLA$' 2>/dev/null); do
        xwininfo -id "$w" | grep -q 'Width: 128$' && echo "$w" && return 0
    done
    return 1
}
if within 100 strip_without_wm; then
    sleep 1.5  # past the one-second apply of the stored stay-on-top state
    xdotool mousemove 100 60 sleep 0.2 click 3 sleep 0.4 key l sleep 0.4 key Escape
    sleep 0.3
    check "no window manager: いつも見たい writes nothing" "[types] os=1 [pos] top=50 left=60 " \
        "$(tr '\n' ' ' <"$work/no-wm.ini")"
    # Nothing asked for what this desktop cannot do (no stay-on-top stored,
    # and the disabled item does nothing): its hint alone says why, and no
    # box stands beside the strip.
    notices=$(for w in $(xdotool search --onlyvisible --name '^TEVLA$'); do
        xwininfo -id "$w" | grep -q 'Width: 128$' || echo "$w"; done | wc -l)
    check "no window manager, nothing asked: no notice" "0" "$notices"
else
    fail "no window without a window manager: $(cat "$work/no-wm.log")"
fi
kill "$no_wm_pid" 2>/dev/null
wait "$no_wm_pid" 2>/dev/null

openbox --config-file /dev/null >"$work/openbox.log" 2>&1 &
pids="$pids $!"
within 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { echo "FAIL openbox did not start"; exit 1; }

cat >"$work/machine.sim" <<'SIM'
bios 0x00 0x03F8
io 0x3FC 0x03   # DTR, RTS
io 0x3FE 0x70   # CTS, DSR, RI
SIM
printf '[types]\nos=1\n[pos]\ntop=100\nleft=200\n' >"$work/TEVLA.INI"

"$tevla" --sim "$work/machine.sim" --config "$work/TEVLA.INI" >"$work/tevla.log" 2>&1 &
tevla_pid=$!
pids="$pids $tevla_pid"

find_window() { xdotool search --onlyvisible --name '^TEVLA$' 2>/dev/null | head -n 1; }
within 100 sh -c "xdotool search --onlyvisible --name '^TEVLA\$' | grep -q ." || { echo "FAIL no window"; cat "$work/tevla.log"; exit 1; }
win=$(find_window)

geometry() {  # x,y wxh of the window on the screen
    xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x "," y " " w "x" h}'
}
check "window place and size" "200,100 128x29" "$(geometry)"
check "no capability left while running" "0000000000000000 0000000000000000 0000000000000000" \
    "$(grep -E '^Cap(Eff|Prm|Amb):' /proc/$tevla_pid/status | awk '{print $2}' | xargs)"

shoot() { import -window root "$work/screen.png" 2>/dev/null; }
# The colours of the screen pixels at "x,y x,y ..." as "r,g,b r,g,b ...".
pixels() { image_pixels "$work/screen.png" "$1"; }
pixel() { pixels "$1,$2"; }
# The lamps RS CS ER DR CD CI at the centres of their boxes (client x = 6 + 16 i + 6, y = 19).
lamps() {
    import -window root -crop "128x29+$1+$2" +repage "$work/screen.png" 2>/dev/null
    pixels "12,19 28,19 44,19 60,19 76,19 92,19"
}
lime=0,255,0 green=0,128,0 red=255,0,0 maroon=128,0,0
expected="$lime $lime $lime $lime $green $red"
sleep 1  # a tick or two for the first poll
check "lamps from the register file" "$expected" "$(lamps 200 100)"
run=$(lamps 200 100 >/dev/null; pixel 118 19)
case "$run" in "$lime" | "$green") pass ;; *) fail "RUN lamp is $run" ;; esac

# The lamps follow the registers within a tick or two.
sed -i 's/^io 0x3FE .*/io 0x3FE 0x80   # DCD only/' "$work/machine.sim"
expected="$lime $green $lime $green $lime $maroon"
n=20
while [ "$n" -gt 0 ] && [ "$(lamps 200 100)" != "$expected" ]; do sleep 0.1; n=$((n - 1)); done
check "lamps after the registers changed" "$expected" "$(lamps 200 100)"

menu() {  # right-click on the strip, then an access key
    xdotool mousemove "$1" "$2" sleep 0.2 click 3
    sleep 0.4
    xdotool key "$3"
    sleep 0.4
}
sleep 1  # past the one-second apply of the stored stay-on-top state

menu 260 120 l
within 20 sh -c "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" && pass || fail "not above others after いつも見たい"
grep -q '^top=1$' "$work/TEVLA.INI" && pass || fail "stay on top not stored"
win=$(find_window)

menu 260 120 t
check "title bar geometry" "200,80 128x50" "$(geometry)"
check "lamps stay on the screen under the title bar" "$lime $green $lime $green $lime $maroon" "$(lamps 200 100)"

# Drag the window by its caption, remember the place, and see it stored
# without the title bar.
# The window manager takes the move over from the press (the program asks it
# to, _NET_WM_MOVERESIZE): give it time to grab the pointer before the motion,
# as a hand would.
xdotool mousemove --sync 250 90 sleep 0.2 mousedown 1 sleep 0.4 mousemove --sync 260 95 sleep 0.2 \
    mousemove --sync 300 140 sleep 0.2 mouseup 1
sleep 0.5
moved=$(geometry)
case "$moved" in "200,80 "*) fail "the caption did not drag the window" ;; *) pass ;; esac
x=${moved%%,*}
rest=${moved#*,}
y=${rest%% *}
menu $((x + 60)) $((y + 40)) s
grep -q "^top=$((y + 20))\$" "$work/TEVLA.INI" && grep -q "^left=$x\$" "$work/TEVLA.INI" && pass ||
    fail "position stored: $(grep -A2 '^\[pos\]' "$work/TEVLA.INI" | tr '\n' ' ') for window at $moved"

menu $((x + 60)) $((y + 40)) t
check "title bar off again" "$x,$((y + 20)) 128x29" "$(geometry)"

menu $((x + 60)) $((y + 30)) l
within 20 sh -c "! xprop -id $(find_window) _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" && pass || fail "still above others"
grep -q '^top=0$' "$work/TEVLA.INI" && pass || fail "stay on top off not stored"

# The port dialog by keyboard alone, as a user drives it: the OS group is
# one Tab stop on its chosen button, the arrows choose, and Tab goes on to
# what the choice shows.
dialog_keys() {  # keys...: sent to whatever has the focus, a little apart
    for k in "$@"; do xdotool key "$k"; sleep 0.15; done
}
menu $((x + 60)) $((y + 30)) p
within 30 sh -c "xdotool search --onlyvisible --name '^ポート設定\$' | grep -q ." && pass || fail "no port dialog"
dialog_keys Tab Tab Tab Up Tab Down Tab 2 e 8 Return
within 20 grep -q '^io=02E8$' "$work/TEVLA.INI" && pass || fail "card by keyboard: $(tr '\n' ' ' <"$work/TEVLA.INI")"
check "DOS chosen by keyboard" "0" "$(sed -n '/^\[types\]/,/^\[/s/^os=//p' "$work/TEVLA.INI")"
check "the card chosen by keyboard" "1" "$(sed -n '/^\[dos\]/,/^\[/s/^port=//p' "$work/TEVLA.INI")"
menu $((x + 60)) $((y + 30)) p
within 30 sh -c "xdotool search --onlyvisible --name '^ポート設定\$' | grep -q ." && pass || fail "no port dialog again"
# Centred on the screen by its frame, title bar included (1024x768 here).
dialog=$(xdotool search --onlyvisible --name '^ポート設定$' | head -n 1)
centre=$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
extents=$(xprop -id "$dialog" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
set -- $centre $extents
cx=$(( $1 - $5 + ($3 + $5 + $6) / 2 )) cy=$(( $2 - $7 + ($4 + $7 + $8) / 2 ))
[ $((cx - 512)) -ge -2 ] && [ $((cx - 512)) -le 2 ] && [ $((cy - 384)) -ge -2 ] && [ $((cy - 384)) -le 2 ] &&
    pass || fail "dialog frame centred: centre $cx,$cy (window $centre, frame $extents)"
dialog_keys Tab Tab Tab Down Tab Down Down Return
within 20 sh -c "sed -n '/^\[dosv\]/,/^\[/s/^port=//p' '$work/TEVLA.INI' | grep -qx 2" && pass ||
    fail "ポート３ by keyboard: $(tr '\n' ' ' <"$work/TEVLA.INI")"
check "DOS/V chosen by keyboard" "1" "$(sed -n '/^\[types\]/,/^\[/s/^os=//p' "$work/TEVLA.INI")"

menu $((x + 60)) $((y + 30)) x
if within 50 sh -c "! kill -0 $tevla_pid"; then
    wait "$tevla_pid"
    check "exit status" "0" "$?"
else
    fail "終了 did not end the program"
fi

# Under an English locale the window speaks English: the menu's access key
# P opens "Port settings"; its settings file is the same.
LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE= "$tevla" --sim "$work/machine.sim" --config "$work/TEVLA.INI" \
    >"$work/tevla-en.log" 2>&1 &
en_pid=$!
pids="$pids $en_pid"
within 100 sh -c "xdotool search --onlyvisible --name '^TEVLA\$' | grep -q ." || fail "no English window"
sleep 0.5
geo=$(xwininfo -id "$(find_window)" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
menu $((${geo% *} + 60)) $((${geo#* } + 15)) p
within 30 sh -c "xdotool search --onlyvisible --name '^Port settings\$' | grep -q ." && pass ||
    fail "no English port dialog: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
xdotool key Escape
kill "$en_pid" 2>/dev/null
wait "$en_pid" 2>/dev/null

# --shapes draws an off lamp hollow: DR (off since the registers changed)
# keeps its green ring round a hole of the window's face.
printf '[types]\nos=1\n' >"$work/shapes.INI"
"$tevla" --shapes --sim "$work/machine.sim" --config "$work/shapes.INI" >"$work/shapes.log" 2>&1 &
shapes_pid=$!
pids="$pids $shapes_pid"
if within 100 sh -c "xdotool search --onlyvisible --name '^TEVLA\$' | grep -q ."; then
    sleep 1.2
    set -- $(xwininfo -id "$(find_window)" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
    lamps "$1" "$2" >/dev/null
    ring=$(pixel 55 19) hole=$(pixel 60 19)
    [ "$ring" = "$green" ] && [ "$hole" != "$green" ] && pass ||
        fail "--shapes: DR off should be a green ring round a hole, got ring $ring, centre $hole"
else
    fail "no window with --shapes: $(cat "$work/shapes.log")"
fi
kill "$shapes_pid" 2>/dev/null
wait "$shapes_pid" 2>/dev/null

# The README's first command: the demo machine with no settings file, so
# the default port, the PC-9800 built-in one, whose RS and ER cannot be read
# back. Its picture is the README's.
XDG_CONFIG_HOME="$work/fresh" "$tevla" --demo >"$work/demo.log" 2>&1 &
demo_pid=$!
pids="$pids $demo_pid"
if within 100 sh -c "xdotool search --onlyvisible --name '^TEVLA\$' | grep -q ."; then
    win=$(find_window)
    sleep 1.2  # two ticks
    set -- $(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
    silver=192,192,192
    got=$(lamps "$1" "$2")
    set -- "$1" "$2" $got
    check "the demo's built-in port: RS and ER silver" "$silver $silver" "$3 $5"
    if [ -n "$screenshot_out" ]; then
        import -window root -crop "128x29+$1+$2" +repage "$screenshot_out" 2>/dev/null
    fi
else
    fail "no demo window: $(cat "$work/demo.log")"
fi
kill "$demo_pid" 2>/dev/null
wait "$demo_pid" 2>/dev/null

echo "x11: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
