#!/bin/sh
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

# Usage errors and unusable register files: exit status 2 with a reason.
status_of() { "$@" >/dev/null 2>"$work/err"; echo $?; }
check "unknown option" "2" "$(status_of "$cli" --bogus)"
check "bad count" "2" "$(status_of "$cli" --count 0)"
check "missing value" "2" "$(status_of "$cli" --sim)"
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
