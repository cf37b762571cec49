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
py=/usr/bin/python3  # Debian's, with its python3-prometheus-client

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
# The watching line says what the reads found, so it follows them.
check "trace of COM2" "bios 0x0002 -> 0x02F8
io 0x02FC -> 0x01
io 0x02FE -> 0x60
watching COM2 at 0x02F8 (BIOS table), in the register file" "$(cat "$work/trace")"

ini '[types]\nos=1\n[dosv]\nport=3\n'
"$cli" --once --plain --trace-io --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >/dev/null 2>"$work/trace"
check "trace of an empty COM entry" "bios 0x0006 -> 0x0000
watching COM4, not in the BIOS table: its lamps stay silver" "$(cat "$work/trace")"

ini ''
"$cli" --once --plain --trace-io --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" >/dev/null 2>"$work/trace"
check "trace of the built-in port" "io 0x0032 -> 0x80
io 0x0033 -> 0xFF
watching the PC-9800 built-in port, in the register file" "$(cat "$work/trace")"

# RUN blinks; --count and --interval.
out=$("$cli" --count 3 --interval 1 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" 2>/dev/null | sed 's/.*RUN=//' | tr '\n' ' ')
check "RUN blinks" "lime green lime " "$out"

# A bad card address is reported once, not every tick.
ini '[dos]\nport=1\nio=3G8\n'
"$cli" --count 3 --interval 1 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pc98.sim" >"$work/out" 2>"$work/err"
check "bad address reported once" "1" "$(grep -c "'3G8', not one to eight hexadecimal digits" "$work/err")"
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
long count with =|--count=2 --interval=1 --plain|0|watching COM1 at 0x03F8 (BIOS table), in the register file
short forms|-n 2 -i 1 -p -t|0|bios 0x0000 -> 0x03F8
unknown option|--bogus|2|tevla-cli: unknown option '--bogus'
unknown short option|-x|2|tevla-cli: unknown option '-x'
stray operand|--once extra|2|tevla-cli: unexpected argument 'extra'
options end at --|--once -- --plain|2|tevla-cli: unexpected argument '--plain'
value not taken|--once=1|2|tevla-cli: --once takes no value
bad count|--count 0|2|tevla-cli: --count needs a whole number from 1 to 1000000000, not '0'
bad interval|--once --interval 1x|2|tevla-cli: --interval needs a whole number from 1 to 3600000, not '1x'
once and count|--once --count 2|2|tevla-cli: --once and --count exclude each other
events and json|--once --events --json|2|tevla-cli: --events and --json exclude each other
interval with a sign|--once --interval +5|2|tevla-cli: --interval needs a whole number from 1 to 3600000, not '+5'
demo and sim|--once --demo|2|tevla-cli: --demo and --sim exclude each other
empty settings file name|--once --config=|2|tevla-cli: --config needs a file name, not an empty text
CASES
# A number is digits: no blank before or after it.
for value in ' 5' '5 '; do
    check "interval '$value'" "2" "$(status_of "$cli" --once --interval "$value" --sim "$fixtures/pcat.sim")"
    check "interval '$value' (message)" "tevla-cli: --interval needs a whole number from 1 to 3600000, not '$value'" "$(head -n 1 "$work/err")"
done
check "missing value" "2" "$(status_of "$cli" --once --count)"
check "missing value message" "tevla-cli: --count needs a value
Try 'tevla-cli --help'." "$(cat "$work/err")"
check "missing file name" "2" "$(status_of "$cli" --sim)"

# --port: a port named on the command line, the settings file untouched.
# name | arguments | status | first line on standard error
while IFS='|' read -r name args status message; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    got=$(status_of "$cli" --once $args --sim "$fixtures/pcat.sim")
    check "port option: $name (status)" "$status" "$got"
    check "port option: $name (message)" "$message" "$(head -n 1 "$work/err")"
done <<'CASES'
upper case|--port COM2|0|watching COM2 at 0x02F8 (BIOS table), in the register file
card with =|--port=card:2d8|0|watching the PC-9800 card at 0x02D8: its lamps stay silver: no UART answers at its address
no COM5|--port com5|2|tevla-cli: --port: 'com5' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as ttyUSB0
bad card address|--port card:3G8|2|tevla-cli: --port: card address '3G8' is not a hexadecimal port address: use one to four digits, 0 to FFFF
empty card address|--port card:|2|tevla-cli: --port: card address '' is not a hexadecimal port address: use one to four digits, 0 to FFFF
five digits of card address|--port card:10000|2|tevla-cli: --port: card address '10000' is not a hexadecimal port address: use one to four digits, 0 to FFFF
the same port twice|--port card:02d8 --port card:2D8|2|tevla-cli: --port names card:2D8 twice
with a settings file|--port com1 --config x.ini|2|tevla-cli: --port and --config exclude each other
empty metrics file name|--port com1 --metrics=|2|tevla-cli: --metrics needs a file name, not an empty text
open without a tty|--port com1 --open|2|tevla-cli: --open opens the serial ttys named by --port: name one (--port ttyUSB0)
open of the settings' port|--open|2|tevla-cli: --open opens the serial ttys named by --port: name one (--port ttyUSB0)
beside hidden without --open|--port com1 --open-beside-hidden|2|tevla-cli: --open-beside-hidden goes with --open, which it lets open a serial tty beside processes TEVLA cannot look into
a device that is no tty|--port /dev/null|2|tevla-cli: --port /dev/null: not a serial tty: its device (1:3) is no tty
a tty with no serial device|--port /dev/tty|2|tevla-cli: --port /dev/tty: not a serial tty: tty has no device behind it (a console, a pty or the controlling terminal)
a folder|--port=/dev/|2|tevla-cli: --port: '/dev/' is not a serial tty: no port name given: name a tty, such as ttyUSB0 or /dev/ttyUSB0
a node that is not there|--port /dev/ttyNOSUCH0|2|tevla-cli: --port /dev/ttyNOSUCH0: no such file: this machine has no serial port ttyNOSUCH0 (tevla-cli --list lists those it has); --port ttyNOSUCH0 would wait for it to appear
CASES

# A serial tty by a name this machine has none of: silver, with the ttys it
# may have meant and --list. With --once or --count the status is 3 (what
# was printed of it was no reading); a watch that runs on waits for it, and
# says so once.
nosuch=ttyNOSUCH0  # more than two edits from any tty's name
mkdir "$work/absent"
check "absent tty, --once: status" "3" "$(status_of "$cli" --once --plain --port $nosuch)"
check "absent tty: the reason, and --list" \
    "watching $nosuch: its lamps stay silver: this machine has no serial port $nosuch (tevla-cli --list lists those it has)" \
    "$(grep '^watching ' "$work/err")"
check "absent tty, --count: status" "3" "$(status_of "$cli" --count 2 --interval 1 --port $nosuch --metrics "$work/absent/tevla.prom")"
check "absent tty, --count: no waiting told" "0" "$(grep -c 'watched for all the same' "$work/err")"
check "absent tty: in the metrics" "tevla_port_absent{port=\"$nosuch\"} 1" "$(grep '^tevla_port_absent' "$work/absent/tevla.prom")"
"$cli" --plain --interval 20 --port $nosuch >/dev/null 2>"$work/err" &
pid=$!
sleep 0.5
kill -TERM $pid
wait $pid
check "absent tty, watched on: ended by the signal alone" "143" "$?"
check "absent tty, watched on: the waiting told once" \
    "tevla-cli: $nosuch is watched for all the same: its lamps light once it appears (an adapter plugged in)" \
    "$(grep 'watched for all the same' "$work/err")"
# The near names, from this machine's own serial ttys.
first=$("$cli" --list 2>/dev/null | awk 'NR == 1 { print $1 }')
if [ -z "$first" ]; then
    echo "SKIP the near names of a mistyped tty: this machine lists no serial tty"
else
    # The same letters after "tty", each in the other case: ttyS0 -> ttys0.
    other_case=tty$(echo "${first#tty}" | tr 'a-zA-Z' 'A-Za-z')
    check "$other_case (case): status" "3" "$(status_of "$cli" --once --plain --port "$other_case")"
    check "$other_case: the same name in another case" \
        "watching $other_case: its lamps stay silver: this machine has no serial port $other_case; did you mean $first? (tevla-cli --list lists those it has)" \
        "$(grep '^watching ' "$work/err")"
    check "${first}9: status" "3" "$(status_of "$cli" --once --plain --port "${first}9")"
    check "${first}9: $first first among the near names" "1" \
        "$(grep -c "^watching ${first}9: .* no serial port ${first}9; did you mean $first[ ,?]" "$work/err")"
    check "/dev/${first}9: status" "2" "$(status_of "$cli" --once --plain --port "/dev/${first}9")"
    check "/dev/${first}9: $first among the near names" "1" \
        "$(grep -c "^tevla-cli: --port /dev/${first}9: no such file: .*; did you mean $first[ ,?]" "$work/err")"
    check "/dev/$first: read as $first" "0" "$(status_of "$cli" --once --plain --port "/dev/$first")"
    check "/dev/$first: its kernel name" "watching $first" "$(grep -o "^watching $first" "$work/err")"
fi
mkdir "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home "$cli" --once --port com1 --sim "$fixtures/pcat.sim" >/dev/null 2>&1
check "--port reads and writes no settings file" "" "$(ls -A "$work/home")"

# Every kind of port by --port: its lamps and exactly its reads.
# spec | register file | lamps | reads (; between lines)
while IFS='|' read -r spec machine lamps reads; do
    [ -z "$spec" ] && continue
    out=$("$cli" --once --plain --trace-io --port "$spec" --sim "$fixtures/$machine" 2>"$work/trace")
    check "--port $spec lamps" "$lamps" "$out"
    check "--port $spec reads" "$reads" "$(grep -v '^watching ' "$work/trace" | paste -sd ';' -)"
done <<'CASES'
com1|pcat.sim|COM1 RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime|bios 0x0000 -> 0x03F8;io 0x03FC -> 0x0B;io 0x03FE -> 0xB0
com2|pcat.sim|COM2 RS=green CS=green ER=lime DR=lime CD=green CI=red RUN=lime|bios 0x0002 -> 0x02F8;io 0x02FC -> 0x01;io 0x02FE -> 0x60
com3|pcat.sim|COM3 RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime|bios 0x0004 -> 0x0000
com4|pcat.sim|COM4 RS=silver CS=silver ER=silver DR=silver CD=silver CI=silver RUN=lime|bios 0x0006 -> 0x0000
builtin|pc98.sim|builtin RS=silver CS=green ER=silver DR=lime CD=green CI=maroon RUN=lime|io 0x0032 -> 0x80;io 0x0033 -> 0xFF
card:02D8|pc98.sim|card:02D8 RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime|io 0x02DC -> 0x03;io 0x02DE -> 0xB0
CASES

# Several ports: one line each per tick, in the order given, and each port
# read once per tick.
"$cli" --count 2 --interval 1 --plain --trace-io --port com2 --port com1 --sim "$fixtures/pcat.sim" >"$work/out" 2>"$work/trace"
check "several ports, in order" "COM2 COM1 COM2 COM1" "$(cut -d' ' -f1 "$work/out" | xargs)"
once="bios 0x0002 -> 0x02F8;io 0x02FC -> 0x01;io 0x02FE -> 0x60;bios 0x0000 -> 0x03F8;io 0x03FC -> 0x0B;io 0x03FE -> 0xB0"
check "several ports, one read set each per tick" "$once;$once" "$(grep -v '^watching ' "$work/trace" | paste -sd ';' -)"
check "several ports, each told once" "2" "$(grep -c '^watching ' "$work/trace")"
script -qec "$cli --count 3 --interval 1 --port com1 --port com2 --sim $fixtures/pcat.sim" /dev/null >"$work/tty" 2>&1
check "several ports on a terminal: up one line before each later tick" "2" "$(grep -o "$esc\[1A" "$work/tty" | wc -l | tr -d ' ')"

# --events and --json: the state of every line, then one line per change,
# against a register file changed while it runs (COM1 loses its carrier).
cp "$fixtures/pcat.sim" "$work/m.sim"
for format in events json; do
    cp "$fixtures/pcat.sim" "$work/m.sim"
    "$cli" --"$format" --count 10 --interval 100 --port com1 --port com2 --sim "$work/m.sim" >"$work/$format" 2>/dev/null &
    pid=$!
    sleep 0.45
    sed 's/^io 0x3FE 0xB0.*/io 0x3FE 0x30/' "$fixtures/pcat.sim" >"$work/new.sim" && mv "$work/new.sim" "$work/m.sim"
    wait $pid
    check "--$format: status" "0" "$?"
done
ts='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}'
check "--events: twelve states, then the change" "12 1 13" "$(grep -cE "^$ts (COM1|COM2) (RS|CS|ER|DR|CD|CI) (on|off)$" "$work/events") $(grep -cE "^$ts COM1 CD on->off held >=0\.[3-9][0-9]{2}s$" "$work/events") $(wc -l <"$work/events" | tr -d ' ')"
check "--events: the states in order" "COM1 RS on;COM1 CS on;COM1 ER on;COM1 DR on;COM1 CD on;COM1 CI off;COM2 RS off;COM2 CS off;COM2 ER on;COM2 DR on;COM2 CD off;COM2 CI on" "$(head -n 12 "$work/events" | cut -d' ' -f2- | paste -sd ';' -)"
check "--json: the same, as JSON Lines" "ok" "$($py - "$work/json" <<'PY'
import json, re, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
states = [r for r in rows if r["event"] == "state"]
changes = [r for r in rows if r["event"] == "change"]
assert len(states) == 12 and len(changes) == 1 and len(rows) == 13, rows
assert all(set(r) == {"event", "time", "port", "line", "state"} for r in states), states
c = changes[0]
assert set(c) == {"event", "time", "port", "line", "state", "previous", "held_seconds",
                  "held_since_start"}, c
assert (c["port"], c["line"], c["previous"], c["state"]) == ("COM1", "CD", "on", "off"), c
assert c["held_since_start"] is True, c
assert 0.3 <= c["held_seconds"] < 1.0, c
assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", r["time"]) for r in rows)
print("ok")
PY
)"
check "--events: the local time zone" "+09:00" "$(TZ=Asia/Tokyo "$cli" --events --once --port com1 --sim "$fixtures/pcat.sim" 2>/dev/null | head -n 1 | cut -c24-29)"

# --metrics: the Prometheus text format, read by Prometheus's own parser,
# and replaced whole: a reader polling it never sees half a file.
"$cli" --count 1 --port com1 --port com3 --metrics "$work/tevla.prom" --sim "$fixtures/pcat.sim" >"$work/out" 2>/dev/null
check "--metrics: no lamp lines" "" "$(cat "$work/out")"
check "--metrics: parsed" "ok" "$($py - "$work/tevla.prom" <<'PY'
import sys, time
from prometheus_client.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}
def value(name, **labels):
    found = [s.value for f in families.values() for s in f.samples
             if s.name == name and s.labels == labels]
    return found[0] if found else None
assert families["tevla_line_state"].type == "gauge"
assert families["tevla_line_changes"].type == "counter"
assert families["tevla_polls"].type == "counter"
assert value("tevla_polls_total") == 1
assert value("tevla_line_state", port="COM1", line="CD") == 1
assert value("tevla_line_state", port="COM1", line="CI") == 0
assert value("tevla_line_readable", port="COM1", line="CD") == 1
assert value("tevla_line_readable", port="COM3", line="CD") == 0
assert value("tevla_line_state", port="COM3", line="CD") is None
assert value("tevla_line_changes_total", port="COM1", line="CD") == 0
assert value("tevla_port_info", port="COM1", address="0x03F8", source="simulated") == 1
assert value("tevla_port_info", port="COM3", address="", source="none") == 1
assert value("tevla_line_readable_by_design", port="COM1", line="RS") == 1
assert value("tevla_line_readable_by_design", port="COM3", line="CD") == 1
assert abs(value("tevla_last_poll_timestamp_seconds") - time.time()) < 10
assert value("tevla_poll_interval_seconds") == 0.5
print("ok")
PY
)"
"$cli" --once --port builtin --metrics "$work/pc98.prom" --sim "$fixtures/pc98.sim" 2>/dev/null
check "--metrics: RS and ER of the built-in port never readable" "RS=0 CS=1 ER=0 DR=1 CD=1 CI=1" \
    "$(sed -n 's/^tevla_line_readable_by_design{port="builtin",line="\(..\)"} /\1=/p' "$work/pc98.prom" | xargs)"
rm "$work/pc98.prom"
"$cli" --count 400 --interval 1 --port com1 --port com2 --metrics "$work/tevla.prom" --demo 2>/dev/null &
pid=$!
check "--metrics: never half-written" "ok" "$($py - "$work/tevla.prom" "$pid" <<'PY'
import os, sys, time
from prometheus_client.parser import text_string_to_metric_families
path, pid = sys.argv[1], int(sys.argv[2])
reads, polls = 0, set()
def running():  # an exited writer stays a zombie until the shell waits for it
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
deadline = time.monotonic() + 60
while running() and reads < 5000 and time.monotonic() < deadline:
    try:
        text = open(path).read()
    except FileNotFoundError:
        continue
    families = {f.name: f for f in text_string_to_metric_families(text)}
    assert len(families["tevla_line_readable"].samples) == 12, text
    polls.add(families["tevla_polls"].samples[0].value)
    reads += 1
assert reads > 50 and len(polls) > 20, (reads, len(polls))
print("ok")
PY
)"
wait $pid
check "--metrics: no temporary file left" "tevla.prom" "$(ls -A "$work" | grep 'prom')"
check "--metrics: readable by the collector" "644" "$(stat -c %a "$work/tevla.prom")"

# Killed at any moment, the writer leaves at most the temporary file of the
# instant between linking its text and renaming it; the next start removes
# those, and every other of its own, and no other file's.
mkdir "$work/k"
for i in $(seq 0 59); do
    "$cli" --interval 1 --port com1 --port com2 --port card:2d8 --port builtin \
        --metrics "$work/k/tevla.prom" --demo 2>/dev/null &
    pid=$!
    sleep "0.0$((i % 10))"
    kill -KILL $pid
    wait $pid 2>/dev/null
done
: >"$work/k/.tevla.prom.Ab12Cd"
: >"$work/k/.other.prom.Ab12Cd"
"$cli" --once --port com1 --metrics "$work/k/tevla.prom" --demo 2>/dev/null
check "--metrics: after kill -9, no temporary file once it ran again" ".other.prom.Ab12Cd tevla.prom" "$(ls -A "$work/k" | xargs)"
# Through a symbolic link, as node_exporter's folder links to the service's
# file; and a name as long as the file system takes.
mkdir "$work/run"
ln -s ../run/tevla.prom "$work/k/link.prom"
"$cli" --once --port com1 --metrics "$work/k/link.prom" --demo 2>/dev/null
check "--metrics through a link: the link stays" "../run/tevla.prom" "$(readlink "$work/k/link.prom")"
check "--metrics through a link: the file it names" "1" "$(grep -c '^tevla_polls_total 1$' "$work/run/tevla.prom")"
long=$(printf 'm%.0s' $(seq 249)).prom
check "--metrics: a 254-byte file name" "0" "$(status_of "$cli" --once --port com1 --metrics "$work/run/$long" --demo)"
check "--metrics: a 254-byte file name written" "$long tevla.prom" "$(ls -A "$work/run" | xargs)"
check "--metrics into a missing folder" "1" "$(status_of "$cli" --once --port com1 --metrics "$work/none/x.prom" --sim "$fixtures/pcat.sim")"
check "--metrics failure message" "tevla-cli: cannot write the metrics: cannot create a temporary file in $work/none: No such file or directory" "$(grep -v '^watching ' "$work/err")"

# A failed write ends the program at once with status 1 and the reason; a
# closed pipe kills it with SIGPIPE (141), as it does any filter, unless the
# caller ignores SIGPIPE: then the write fails (status 1, "Broken pipe").
check "full disk" "1" "$(timeout 10 "$cli" --demo --count 3 --config "$work/TEVLA.INI" >/dev/full 2>"$work/err"; echo $?)"
check "full disk message" "tevla-cli: cannot write to standard output: No space left on device" "$(grep -v '^watching ' "$work/err")"
check "closed standard output" "1" "$(timeout 10 "$cli" --demo --interval 1 --config "$work/TEVLA.INI" >&- 2>"$work/err"; echo $?)"
check "closed output message" "tevla-cli: cannot write to standard output: Bad file descriptor" "$(grep -v '^watching ' "$work/err")"
closed_pipe() {  # shell text to run first -> status, then the messages in $work/err
    sh -c "$1"' "$0" --demo --plain --interval 1 --config "$1" 2>"$2"; echo $? >"$3"' \
        "$cli" "$work/TEVLA.INI" "$work/err" "$work/status" | head -n 1 >/dev/null
    sleep 0.2
    cat "$work/status"
}
# A signal ignored when the shell started stays ignored for its children.
sigign=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)
if [ $((0x$sigign & 0x1000)) -eq 0 ]; then
    check "closed pipe: SIGPIPE" "141" "$(closed_pipe '')"
else
    echo "note: SIGPIPE is ignored here; only the ignored case is tested"
fi
check "closed pipe, SIGPIPE ignored" "1" "$(closed_pipe "trap '' PIPE;")"
check "closed pipe, SIGPIPE ignored: message" "tevla-cli: cannot write to standard output: Broken pipe" "$(grep -v '^watching ' "$work/err")"

# A signal ends it after the current line, with the shell's status 128+N.
for sig in INT:130 TERM:143; do
    "$cli" --demo --plain --interval 20 --config "$work/TEVLA.INI" >"$work/out" 2>"$work/err" &
    pid=$!
    sleep 0.3
    kill -"${sig%:*}" $pid
    wait $pid
    check "SIG${sig%:*} status" "${sig#*:}" "$?"
    check "SIG${sig%:*} leaves whole lines" "" "$(grep -v '^RS=.* RUN=[a-z]*$' "$work/out")"
done

# It follows the settings file when another program (the window) changes it.
ini '[types]\nos=1\n'
"$cli" --count 12 --interval 100 --plain --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >"$work/out" 2>"$work/err" &
pid=$!
sleep 0.45
printf '[types]\nos=1\n[dosv]\nport=1\n' >"$work/new.ini" && mv "$work/new.ini" "$work/TEVLA.INI"
wait $pid
check "first ticks watch COM1" "RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime" "$(head -n 1 "$work/out")"
check "after the change COM2" "RS=green CS=green ER=lime DR=lime CD=green CI=red" "$(tail -n 1 "$work/out" | sed 's/ RUN=.*//')"
check "the change is told" "watching COM1 at 0x03F8 (BIOS table), in the register file
watching COM2 at 0x02F8 (BIOS table), in the register file" "$(cat "$work/err")"
# A switch of port starts the port's history afresh: the new port's states,
# no change counted for the switch itself, in the log and in the metrics.
ini '[types]\nos=1\n'
"$cli" --count 12 --interval 100 --events --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" >"$work/out" 2>/dev/null &
pid=$!
sleep 0.45
printf '[types]\nos=1\n[dosv]\nport=1\n' >"$work/new.ini" && mv "$work/new.ini" "$work/TEVLA.INI"
wait $pid
check "switch: the new port's states" "COM2 RS off
COM2 CS off
COM2 ER on
COM2 DR on
COM2 CD off
COM2 CI on" "$(grep ' COM2 ' "$work/out" | cut -d' ' -f2-)"
check "switch: no change counted" "" "$(grep -e '->' "$work/out")"
ini '[types]\nos=1\n'
"$cli" --count 12 --interval 100 --metrics "$work/switch.prom" --config "$work/TEVLA.INI" --sim "$fixtures/pcat.sim" 2>/dev/null &
pid=$!
sleep 0.45
printf '[types]\nos=1\n[dosv]\nport=1\n' >"$work/new.ini" && mv "$work/new.ini" "$work/TEVLA.INI"
wait $pid
check "switch: the metrics count no change" "0 0 0 0 0 0" \
    "$(grep '^tevla_line_changes_total{port="COM2"' "$work/switch.prom" | awk '{print $2}' | xargs)"

check "malformed register file" "2" "$(status_of "$cli" --once --config "$work/TEVLA.INI" --sim "$fixtures/malformed.sim")"
check "malformed file message" "$fixtures/malformed.sim:3: value 0x1FF does not fit in a byte" "$(sed 's/^tevla-cli: //' "$work/err")"
check "missing register file" "2" "$(status_of "$cli" --once --sim "$work/nothing")"
check "help" "0" "$(status_of "$cli" --help)"

# The demo machine runs.
out=$("$cli" --once --plain --demo --config "$work/TEVLA.INI" 2>/dev/null)
case "$out" in RS=*" RUN=lime") passes=$((passes + 1)) ;; *) failures=$((failures + 1)); echo "FAIL demo: $out" ;; esac

# Whoever starts it, once running it holds no capability at all.
"$cli" --count 40 --interval 50 --demo --config "$work/TEVLA.INI" >/dev/null 2>&1 &
pid=$!
sleep 0.5
check "no capability left while running" "0000000000000000 0000000000000000 0000000000000000" \
    "$(grep -E '^Cap(Eff|Prm|Amb):' /proc/$pid/status | awk '{print $2}' | xargs)"
wait $pid

# On this computer, with nothing chosen: the way to choose is named, with
# what was found readable; /dev/port is spoken of only for a port that needs
# it, on a kernel that has none.
empty=$work/nothing-chosen
mkdir -p "$empty"
XDG_CONFIG_HOME=$empty "$cli" --once --plain >/dev/null 2>"$work/err"
grep -q "no port is chosen.*'tevla-cli --list'.*'--port NAME'" "$work/err" && passes=$((passes + 1)) ||
    { failures=$((failures + 1)); echo "FAIL nothing chosen names --list and --port: $(cat "$work/err")"; }
printf '[types]\nos=1\n' >"$empty/chosen.ini"
"$cli" --once --plain --config "$empty/chosen.ini" >/dev/null 2>"$work/err"
grep -q "no port is chosen" "$work/err" && { failures=$((failures + 1)); echo "FAIL a chosen port told it is none: $(cat "$work/err")"; } ||
    passes=$((passes + 1))
if [ -e /dev/port ]; then
    echo "SKIP the words on a kernel without /dev/port: this kernel has one"
else
    check "the built-in port, which needs /dev/port" "1" \
        "$(XDG_CONFIG_HOME=$empty "$cli" --once --plain 2>&1 >/dev/null | grep -c '^tevla-cli: cannot open /dev/port')"
    # COM4 in no table (no ttyS3 to stand in): its lamps are silver for that,
    # not for the device.
    [ -e /sys/class/tty/ttyS3 ] ||
        check "COM4, in no table" "0" "$("$cli" --once --plain --port com4 2>&1 >/dev/null | grep -c /dev/port)"
    check "a tty that does not exist" "0" \
        "$("$cli" --once --plain --port ttyUSB99 2>&1 >/dev/null | grep -c /dev/port)"
    check "a register file" "0" \
        "$("$cli" --once --plain --sim "$fixtures/pcat.sim" --config "$empty/chosen.ini" 2>&1 >/dev/null | grep -c /dev/port)"
fi

# A long reason on a terminal is wrapped at its width, each line after the
# first indented; through a pipe it stays one line, for scripts.
if command -v script >/dev/null 2>&1; then
    long=$(SHELL=/bin/sh script -qec "stty cols 40; $cli --once --plain --port ttyUSB99 >/dev/null" /dev/null |
        tr -d '\r')
    check "a long line on a 40-column terminal" "ok" "$(printf '%s\n' "$long" |
        awk 'length > 40 { bad = 1 } NR > 1 && !/^  [^ ]/ { bad = 1 } END { print (NR > 1 && !bad) ? "ok" : "not wrapped: " NR " lines" }')"
    check "the same through a pipe" "1" \
        "$("$cli" --once --plain --port ttyUSB99 2>&1 >/dev/null | grep -c 'ttyUSB99')"
fi

# --open beside a process TEVLA cannot look into: that process is named (its
# pid, command and user), nothing is opened, and the lamps are those the port
# shows without --open; --open-beside-hidden opens it all the same. Run as
# nobody, whose helper holds no capability, every process of root's is such a
# process, pid 1 the lowest; ttyS0 is root's or the dialout group's, so the
# open asked for is refused (nobody is in neither) and no line of it moves.
lamps_of() { "$@" 2>/dev/null | sed 's/ RUN=.*//' | sort -u; }
if [ "$(id -u)" -ne 0 ] || [ ! -e /sys/class/tty/ttyS0/device ] || ! command -v setpriv >/dev/null 2>&1; then
    echo "SKIP --open beside a hidden process: needs root, setpriv and a ttyS0"
else
    nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    init=$(cat /proc/1/comm)
    nobody "$cli" --count 2 --interval 50 --plain --port ttyS0 --open >/dev/null 2>"$work/err"
    check "open beside hidden: the process is named, with the way on" "1" \
        "$(grep -c "^watching ttyS0: its lamps stay silver: --open opens nothing: pid 1 ($init, user root), which TEVLA cannot look into, may hold ttyS0, as may [0-9]* other process.*; to look into every process, grant TEVLA its capabilities: .*; to open it all the same, add --open-beside-hidden$" "$work/err")"
    check "open beside hidden: the lamps as without --open" \
        "$(lamps_of nobody "$cli" --count 2 --interval 50 --plain --port ttyS0)" \
        "$(lamps_of nobody "$cli" --count 2 --interval 50 --plain --port ttyS0 --open)"
    nobody "$cli" --once --plain --port ttyS0 --open --open-beside-hidden >/dev/null 2>"$work/err"
    check "open beside hidden, asked to: the open is tried" "1" \
        "$(grep -c '^watching ttyS0: its lamps stay silver: TEVLA could not open ttyS0: Permission denied' "$work/err")"
    check "open beside hidden, asked to: no process named" "0" "$(grep -c 'pid 1 (' "$work/err")"
    # Where even root cannot look into a process (a VM's init whose links
    # refuse every stat), the lines come through the kernel's report all
    # the same, and that process is named once.
    if ! stat -L /proc/1/fd/0 >/dev/null 2>&1; then
        "$cli" --count 3 --interval 50 --plain --port ttyS0 --open >"$work/out" 2>"$work/err"
        check "root beside a hidden process: the lamps as without --open" \
            "$(lamps_of "$cli" --count 2 --interval 50 --plain --port ttyS0)" \
            "$(sed 's/ RUN=.*//' "$work/out" | sort -u)"
        check "root beside a hidden process: named once, with the source" "1" \
            "$(grep -c "^tevla-cli: ttyS0: --open opens nothing: pid 1 ($init, user root), which TEVLA cannot look into, may hold ttyS0, .*; its lines are read through .*, as without --open; to open it all the same, add --open-beside-hidden$" "$work/err")"
    fi
fi

# A card whose registers a kernel driver claims is never read: its lamps
# stay silver and the watching line names the claimant once (the port worker
# judges the address before any read, so this holds on a kernel without
# /dev/port too). The claims show only to a worker with CAP_SYS_ADMIN.
refused() { "$cli" --count 3 --interval 50 --plain --port "$1" 2>&1 >/dev/null | grep -c "$2"; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP the claimants named: the helper runs without CAP_SYS_ADMIN for a user"
else
    grep -q '^  0060-0060 : keyboard' /proc/ioports &&
        check "card:5C reads the keyboard's 0x60" "1" "$(refused card:5C ': 0x0060 belongs to keyboard$')"
    if grep -q '^  03f8-03ff : serial' /proc/ioports && [ "$(cat /sys/class/tty/ttyS0/port 2>/dev/null)" = 0x3F8 ]; then
        check "card:3FA reads ttyS0's MSR" "1" "$(refused card:3FA ": 0x03FE is ttyS0's: watch ttyS0$")"
        check "card:3FA, the device unspoken of" "0" "$(refused card:3FA /dev/port)"
    fi
fi

echo "cli: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
