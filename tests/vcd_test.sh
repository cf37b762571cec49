#!/bin/sh
# SPDX-License-Identifier: MIT
# tevla-cli --vcd end to end: the trace against the --json log of the same
# run (vcd_check.py), read by GTKWave's vcd2fst and by sigrok-cli, whole at
# every moment a reader looks and after SIGINT and SIGTERM.
set -u
cli=$1
fixtures=$2
checker=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
py=/usr/bin/python3

check() {  # name expected actual
    if [ "$2" = "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fi
}
# Passes when the actual text matches the shell pattern.
check_like() {  # name pattern actual
    # shellcheck disable=SC2254
    case "$3" in
        $2) passes=$((passes + 1)) ;;
        *) failures=$((failures + 1)); printf 'FAIL %s\n  expected like: %s\n  actual: %s\n' "$1" "$2" "$3" ;;
    esac
}
status_of() { "$@" >/dev/null 2>"$work/err"; echo $?; }

# The readers people open it with: GTKWave (its converter, vcd2fst, reads
# the VCD as GTKWave does) and sigrok (PulseView's library, through
# sigrok-cli). scripts/install-deps --test installs both.
read_by_tools() {  # name file
    if command -v vcd2fst >/dev/null 2>&1; then
        vcd2fst "$2" "$work/trace.fst" >"$work/tool" 2>&1
        check "$1: vcd2fst reads it" "0" "$?"
        check "$1: vcd2fst wrote an FST file" "1" "$(test -s "$work/trace.fst" && echo 1)"
    else
        echo "SKIP $1: vcd2fst: not installed (the gtkwave package; scripts/install-deps --test)"
    fi
    if command -v sigrok-cli >/dev/null 2>&1; then
        sigrok-cli -I vcd -i "$2" -O vcd >"$work/sigrok.vcd" 2>"$work/tool"
        check "$1: sigrok-cli reads it" "0 " "$? $(cat "$work/tool")"
        # Every wire a channel: ten a port.
        check "$1: sigrok-cli finds the wires" "$(grep -c '^\$var ' "$2")" \
            "$(grep -c '^\$var wire 1 ' "$work/sigrok.vcd")"
    else
        echo "SKIP $1: sigrok-cli: not installed (the sigrok-cli package; scripts/install-deps --test)"
    fi
}

# The demo machine's COM1 and built-in port for some seconds, ended by
# SIGTERM: every change the log tells, at its time, and no other; the
# built-in port's RS and ER, which cannot be read back, x throughout.
"$cli" --demo --port com1 --port builtin --json --interval 20 --vcd "$work/demo.vcd" \
    >"$work/demo.json" 2>"$work/err" &
pid=$!
sleep 8
kill -TERM $pid
wait $pid
check "demo: SIGTERM status" "143" "$?"
check "demo: no complaint" "" "$(grep -v '^watching ' "$work/err")"
out=$($py "$checker" "$work/demo.vcd" "$work/demo.json" --ports COM1,builtin \
    --x builtin:RTS --x builtin:DTR)
check_like "demo: the trace is the log" "ok: [1-9]* changes, 0 pulses, 0 to x" "$out"
check "demo: the header" '$version tevla-cli 1.02 $end
$timescale 1us $end
$scope module COM1 $end
$var wire 1 ! RTS $end
$var wire 1 " CTS $end
$var wire 1 # DTR $end
$var wire 1 $ DSR $end
$var wire 1 % DCD $end
$var wire 1 & RI $end
$var wire 1 '"'"' CTS_pulse $end' "$(sed -n '2p;4,12p' "$work/demo.vcd")"
check_like "demo: the date is the first poll's" "\$date $(head -n 1 "$work/demo.json" | sed 's/.*"time":"\([^.]*\)\..*/\1/').?????????:?? \$end" \
    "$(head -n 1 "$work/demo.vcd")"
read_by_tools "demo" "$work/demo.vcd"

# SIGINT too leaves a whole trace.
"$cli" --demo --port com1 --port builtin --json --interval 20 --vcd "$work/int.vcd" \
    >"$work/int.json" 2>/dev/null &
pid=$!
sleep 1.5
kill -INT $pid
wait $pid
check "SIGINT status" "130" "$?"
check_like "SIGINT: the trace is the log" "ok: *" \
    "$($py "$checker" "$work/int.vcd" "$work/int.json" --ports COM1,builtin --x builtin:RTS --x builtin:DTR)"
read_by_tools "SIGINT" "$work/int.vcd"

# Pulses and unreadable lines, from a register file changed while it runs:
# COM1's modem status shows a change of DSR at every read that its state
# does not (a pulse each poll), then COM1 is gone (every line x), then back.
sed 's/^io 0x3FE 0xB0.*/io 0x3FE 0xB2   # CTS, DSR, DCD; DSR changed since the last read/' \
    "$fixtures/pcat.sim" >"$work/pulsing.sim"
grep -v '^io 0x3F' "$fixtures/pcat.sim" >"$work/gone.sim"
cp "$work/pulsing.sim" "$work/m.sim"
"$cli" --json --count 30 --interval 50 --port com1 --port com2 --sim "$work/m.sim" \
    --vcd "$work/sim.vcd" >"$work/sim.json" 2>/dev/null &
pid=$!
sleep 0.5
cp "$work/gone.sim" "$work/new.sim" && mv "$work/new.sim" "$work/m.sim"
sleep 0.5
cp "$work/pulsing.sim" "$work/new.sim" && mv "$work/new.sim" "$work/m.sim"
wait $pid
check "register file: status" "0" "$?"
# Six lines to x and six back (five back to a state, RS and ER of COM1 too).
check_like "register file: pulses and x, as the log has them" "ok: 12 changes, [1-9]* pulses, 6 to x" \
    "$($py "$checker" "$work/sim.vcd" "$work/sim.json" --ports COM1,COM2)"
check "register file: DSR's pulse mark" "1" "$(grep -c '^\$var wire 1 ( DSR_pulse \$end$' "$work/sim.vcd")"
read_by_tools "register file" "$work/sim.vcd"

# Whole at every moment: a reader that reads it again and again while it is
# written, a poll a millisecond, finds it ending after a whole line every
# time, and a valid trace.
"$cli" --demo --port com1 --port com2 --port card:2d8 --port builtin --interval 1 \
    --vcd "$work/live.vcd" >/dev/null 2>&1 &
pid=$!
check "read while written" "ok" "$($py - "$checker" "$work/live.vcd" "$pid" <<'PY'
import importlib.util, os, sys, time
spec = importlib.util.spec_from_file_location("vcd_check", sys.argv[1])
vcd_check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(vcd_check)
path, pid = sys.argv[2], int(sys.argv[3])
reads, ends, size = 0, set(), 0
deadline = time.monotonic() + 3
while time.monotonic() < deadline:
    try:
        text = open(path).read()
    except FileNotFoundError:
        continue
    if not text:
        continue
    _, _, _, end = vcd_check.parse_vcd(text)  # raises on anything half-written
    ends.add(end)
    reads += 1
    size = len(text)
os.kill(pid, 15)
# Pages crossed many times over, every read a trace of its own.
assert reads > 50 and len(ends) > 50 and size > 5 * 4096, (reads, len(ends), size)
print("ok")
PY
)"
wait $pid
check "read while written: SIGTERM status" "143" "$?"
read_by_tools "read while written" "$work/live.vcd"

# A file that cannot be written: at start, before any poll, status 1 and the
# reason; later (a full disk), status 1 at once, like every other output.
check "missing folder: status" "1" "$(status_of "$cli" --demo --port com1 --vcd "$work/none/t.vcd")"
check "missing folder: the reason, before any poll" \
    "tevla-cli: cannot write the VCD trace: cannot open $work/none/t.vcd: No such file or directory" \
    "$(cat "$work/err")"
check "full disk: status" "1" "$(timeout 10 "$cli" --demo --port com1 --vcd /dev/full >/dev/null 2>"$work/err"; echo $?)"
check "full disk: the reason" "tevla-cli: cannot write the VCD trace: cannot write /dev/full: No space left on device" \
    "$(grep -v '^watching ' "$work/err")"
# A run that ends by its count ends the trace at its end.
"$cli" --demo --port com1 --count 2 --interval 100 --vcd "$work/count.vcd" >"$work/out" 2>/dev/null
check "--count: lamp lines still printed" "2" "$(grep -c '^COM1 RS=' "$work/out")"
check_like "--count: three times, the last the end" "#0 #10???? #10????" "$(grep '^#' "$work/count.vcd" | xargs)"

# Options.
check "empty file name" "2" "$(status_of "$cli" --once --vcd= --demo)"
check "empty file name: message" "tevla-cli: --vcd needs a file name, not an empty text" "$(head -n 1 "$work/err")"
check "--list and --vcd" "2" "$(status_of "$cli" --list --vcd "$work/l.vcd")"
check "--list and --vcd: message" "tevla-cli: --list takes no other option but --trace-io" "$(head -n 1 "$work/err")"
check "--help names --vcd" "1" "$("$cli" --help | grep -c '^      --vcd FILE ')"

echo "vcd: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
