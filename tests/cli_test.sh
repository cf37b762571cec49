#!/bin/sh
# SPDX-License-Identifier: MIT
# tevla-cli end to end: register files in, lamp lines and register reads out.
set -u
cli=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() {  # name expected actual
    if [ "$2" = "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fi
}

ini() { printf '%b' "$1" > "$work/TEVLA.INI"; }

# name | settings file | register file | expected line
while IFS='|' read -r name settings machine expected; do
    [ -z "$name" ] && continue
    ini "$settings"
    out=$("$cli" --once --plain --config "$work/TEVLA.INI" --sim "$fixtures/$machine" 2>"$work/err")
    check "$name" "$expected" "$out"
done <<'CASES'
COM1 of a PC/AT|[types]\nos=1\n|pcat.sim|RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime
COM2 ringing|[types]\nos=1\n[dosv]\nport=1\n|pcat.sim|RS=green CS=green ER=lime DR=lime CD=green CI=red RUN=lime
COM3 not in the table|[types]\nos=1\n[dosv]\nport=2\n|pcat.sim|RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime
card at 02D8|[dos]\nport=1\nio=02D8\n|pc98.sim|RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime
card where nothing answers|[dos]\nport=1\nio=0100\n|pc98.sim|RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime
built-in port by default|[stile]\ntop=1\n|pc98.sim|RS=silver CS=green ER=silver DR=lime CD=green CI=maroon RUN=lime
no port selected|[dos]\nport=5\n|pc98.sim|RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime
CASES

# Exactly the reads the readers make, in order.
ini '[types]\nos=1\n[dosv]\nport=1\n'
"$cli" --once --plain --trace-io --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >/dev/null 2>"$work/trace"
check "trace of COM2" "bios 0x0002 -> 0x02F8
io 0x02FC -> 0x01
io 0x02FE -> 0x60" "$(cat "$work/trace")"

ini '[types]\nos=1\n[dosv]\nport=3\n'
"$cli" --once --plain --trace-io --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >/dev/null 2>"$work/trace"
check "trace of an empty COM entry" "bios 0x0006 -> 0x0000" "$(cat "$work/trace")"

ini ''
"$cli" --once --plain --trace-io --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" >/dev/null 2>"$work/trace"
check "trace of the built-in port" "io 0x0032 -> 0x80
io 0x0033 -> 0xFF" "$(cat "$work/trace")"

# RUN blinks; --count and --interval.
out=$("$cli" --count 3 --interval 1 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" | sed 's/.*RUN=//' | tr '\n' ' ')
check "RUN blinks" "lime green lime " "$out"

# A bad card address is reported once, not every tick.
ini '[dos]\nport=1\nio=3G8\n'
"$cli" --count 3 --interval 1 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" >"$work/out" 2>"$work/err"
check "bad address reported once" "1" "$(grep -c "'\$3G8' は整数ではありません" "$work/err")"
check "bad address lamps" "RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime" "$(tail -n 1 "$work/out")"

# On a terminal: the lamps in colour, on one line rewritten in place.
ini '[types]\nos=1\n'
script -qec "$cli --count 2 --interval 1 --config $work/TEVLA.INI --sim $fixtures/pcat.sim" /dev/null >"$work/tty" 2>&1
esc=$(printf '\033')
check "terminal output rewrites one line" "2" "$(grep -o "$esc\[K" "$work/tty" | wc -l | tr -d ' ')"
check "terminal output has no plain lines" "0" "$(grep -c 'RS=' "$work/tty")"
grep -q "$esc\[30;102m RS " "$work/tty" && pass=1 || pass=0
check "RS lit in lime on the terminal" "1" "$pass"

# Colour never when NO_COLOR is set or the terminal is dumb: plain lines.
for env in NO_COLOR=1 TERM=dumb; do
    script -qec "env $env $cli --count 2 --interval 1 --config $work/TEVLA.INI --sim $fixtures/pcat.sim" /dev/null >"$work/tty" 2>&1
    check "$env: plain lines on a terminal" "2" "$(grep -c '^RS=lime' "$work/tty")"
    check "$env: no escape sequence" "0" "$(grep -c "$esc" "$work/tty")"
done
script -qec "env NO_COLOR= $cli --count 1 --config $work/TEVLA.INI --sim $fixtures/pcat.sim" /dev/null >"$work/tty" 2>&1
check "an empty NO_COLOR is no request" "1" "$(grep -c "$esc\[K" "$work/tty")"

# Options: getopt_long conventions, one wording, exit status 2 for a usage error.
status_of() { "$@" >/dev/null 2>"$work/err"; echo $?; }
# name | arguments | status | first line on standard error
while IFS='|' read -r name args status message; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    got=$(status_of "$cli" $args --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim")
    check "option: $name (status)" "$status" "$got"
    check "option: $name (message)" "$message" "$(head -n 1 "$work/err")"
done <<'CASES'
short help|-h|0|
long count with =|--count=2 --interval=1 --plain|0|
short forms|-n 2 -i 1 -p -t|0|bios 0x0000 -> 0x03F8
unknown option|--bogus|2|tevla-cli: unknown option '--bogus'
unknown short option|-x|2|tevla-cli: unknown option '-x'
stray operand|--once extra|2|tevla-cli: unexpected argument 'extra'
options end at --|--once -- --plain|2|tevla-cli: unexpected argument '--plain'
value not taken|--once=1|2|tevla-cli: --once takes no value
bad count|--count 0|2|tevla-cli: --count needs a whole number from 1 to 1000000000, not '0'
bad interval|--once --interval 1x|2|tevla-cli: --interval needs a whole number from 1 to 3600000, not '1x'
once and count|--once --count 2|2|tevla-cli: --once and --count exclude each other
demo and sim|--once --demo|2|tevla-cli: --demo and --sim exclude each other
empty settings file name|--once --config=|2|tevla-cli: --config needs a file name, not an empty text
CASES
check "missing value" "2" "$(status_of "$cli" --once --count)"
check "missing value message" "tevla-cli: --count needs a value
Try 'tevla-cli --help'." "$(cat "$work/err")"
check "missing file name" "2" "$(status_of "$cli" --sim)"

# A failed write ends the program at once with status 1 and the reason; a
# closed pipe may also kill it with SIGPIPE (141).
check "full disk" "1" "$(timeout 10 "$cli" --demo --count 3 --config "$work/TEVLA.INI" >/dev/full 2>"$work/err"; echo $?)"
check "full disk message" "tevla-cli: cannot write to standard output: No space left on device" "$(cat "$work/err")"
check "closed standard output" "1" "$(timeout 10 "$cli" --demo --interval 1 --config "$work/TEVLA.INI" >&- 2>"$work/err"; echo $?)"
check "closed output message" "tevla-cli: cannot write to standard output: Bad file descriptor" "$(cat "$work/err")"
status=$(sh -c '"$1" --demo --plain --interval 1 --config "$2"; echo $? >"$3"' sh "$cli" "$work/TEVLA.INI" "$work/status" | head -n 1 >/dev/null; sleep 0.2; cat "$work/status")
case "$status" in 1|141) passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL closed pipe: status '$status'" ;; esac

# A signal ends it after the current line, with the shell's status 128+N.
for sig in INT:130 TERM:143; do
    "$cli" --demo --plain --interval 20 --config "$work/TEVLA.INI" >"$work/out" 2>&1 &
    pid=$!
    sleep 0.3
    kill -"${sig%:*}" $pid
    wait $pid
    check "SIG${sig%:*} status" "${sig#*:}" "$?"
    check "SIG${sig%:*} leaves whole lines" "" "$(grep -v '^RS=.* RUN=[a-z]*$' "$work/out")"
done

# It follows the settings file when another program (the window) changes it.
ini '[types]\nos=1\n'
"$cli" --count 12 --interval 100 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >"$work/out" 2>&1 &
pid=$!
sleep 0.45
printf '[types]\nos=1\n[dosv]\nport=1\n' >"$work/new.ini" && mv "$work/new.ini" "$work/TEVLA.INI"
wait $pid
check "first ticks watch COM1" "RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime" "$(head -n 1 "$work/out")"
check "after the change COM2" "RS=green CS=green ER=lime DR=lime CD=green CI=red" "$(tail -n 1 "$work/out" | sed 's/ RUN=.*//')"
check "malformed register file" "2" "$(status_of "$cli" --once --config "$work/TEVLA.INI" --sim "$fixtures/malformed.sim")"
check "malformed file message" "$fixtures/malformed.sim:3: value 0x1FF does not fit in a byte" "$(sed 's/^tevla-cli: //' "$work/err")"
check "missing register file" "2" "$(status_of "$cli" --once --sim "$work/nothing")"
check "help" "0" "$(status_of "$cli" --help)"

# The demo machine runs.
out=$("$cli" --once --plain --demo --config "$work/TEVLA.INI")
case "$out" in RS=*" RUN=lime") passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL demo: $out" ;; esac

# Whoever starts it, once running it holds no capability at all.
"$cli" --count 40 --interval 50 --demo --config "$work/TEVLA.INI" >/dev/null 2>&1 &
pid=$!
sleep 0.5
check "no capability left while running" "0000000000000000 0000000000000000 0000000000000000" \
    "$(grep -E '^Cap(Eff|Prm|Amb):' /proc/$pid/status | awk '{print $2}' | xargs)"
wait $pid

echo "cli: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
