#!/bin/sh
# SPDX-License-Identifier: MIT
# Whether watching many named ports costs little more than watching one:
# tevla-cli with 16 --port names (one real serial tty and 15 names this
# machine has no port of, as a list kept for adapters not plugged in would
# be) against tevla-cli with the real one alone, run side by side for the
# same time. The cost is the CPU of each whole process tree, the front end
# and every worker of the helper it started, read from /proc (every
# thread's time on a CPU, /proc/PID/task/TID/schedstat) once the trees have
# settled and again at the end: perf cannot count it, since a process that
# runs the helper, a file with capabilities, loses its inherited counters at
# that exec. Only the ratio of the two, measured in the same run, is
# reported: this machine is shared, so figures of different runs do not
# compare.
#
#   bench/many_ports.sh [BUILD]
#
# BUILD (default: build) holds src/tevla-cli. PORT (default ttyS0) is the
# real tty, SECONDS_EACH (default 120) how long each round measures, after
# SETTLE (default 3) seconds of start, ROUNDS (default 2) how many times the
# pair is run; the ratio of the summed times is the figure. The tty worker
# of each tree looks into every process's descriptors for the port's holder,
# at start, as processes come, and by the clock every two minutes: on a
# machine that runs thousands of processes that is the largest cost of
# either tree, and the same for both, which meet the same machine side by
# side. The front end's and the workers' figures are given apart as well:
# the ports' own cost is the front end's. Run as root, to read the workers'
# figures in /proc. About SECONDS_EACH + SETTLE seconds a round.
set -eu

build=${1:-build}
port=${PORT:-ttyS0}
span=${SECONDS_EACH:-120}
settle=${SETTLE:-3}
rounds=${ROUNDS:-2}
goal=1.5

fail() {
    echo "many_ports.sh: $*" >&2
    exit 1
}

cli=$build/src/tevla-cli
[ -x "$cli" ] || fail "$cli is missing: build first"
[ -c "/dev/$port" ] || fail "/dev/$port is no character device"
[ "$(id -u)" = 0 ] || fail "needs root (the helper's workers are not the caller's to read)"

# Fifteen names of no port here: USB adapters not plugged in.
absent=""
n=40
while [ "$n" -lt 55 ]; do
    [ -e "/dev/ttyUSB$n" ] && fail "/dev/ttyUSB$n exists: the absent names must be absent"
    absent="$absent --port ttyUSB$n"
    n=$((n + 1))
done

logs=$(mktemp -d /tmp/tevla-many-XXXXXX)
trap 'rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM

# tree_ns ROOT: the nanoseconds on a CPU of ROOT itself and of its
# descendants alive now, every thread counted, as "ROOT REST"; "ended" when
# ROOT has.
tree_ns() {
    [ -d "/proc/$1" ] || { echo ended; return; }
    rest=""
    next=$1
    while [ -n "$next" ]; do
        # shellcheck disable=SC2086
        next=$(for p in $next; do cat "/proc/$p/task/"*/children 2>/dev/null; done | xargs)
        rest="$rest $next"
    done
    own=$(cat "/proc/$1/task/"*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }')
    # shellcheck disable=SC2086
    others=$(for p in $rest; do cat "/proc/$p/task/"*/schedstat 2>/dev/null; done |
        awk '{ s += $1 } END { printf "%.0f", s }')
    echo "$own $others"
}
# The processes of the tree, as "name name ...", for the report.
tree_names() {
    echo "$(cat "/proc/$1/comm") $(for p in $(cat "/proc/$1/task/"*/children); do
        tr '\0' ' ' <"/proc/$p/cmdline" | awk '{ sub(".*/", "", $1); print $1 " " $2 }'; done |
        sort | uniq -c | awk '{ printf "%s%s x%d", (NR > 1 ? ", " : ""), $2 " " $3, $1 }')"
}

echo "$port as tevla-cli --list sees it: $("$cli" --list 2>&1 | grep "^$port " || echo "not listed")"
echo "16 ports: $port and ttyUSB40 to ttyUSB54; 1 port: $port; $span s each, $rounds rounds"
echo

totals="0 0 0 0"  # seconds: 1 port's front end, its workers; 16 ports' front end, workers
round=1
while [ "$round" -le "$rounds" ]; do
    "$cli" --plain --port "$port" >/dev/null 2>&1 &
    one=$!
    # shellcheck disable=SC2086
    "$cli" --plain --port "$port" $absent >/dev/null 2>&1 &
    many=$!
    sleep "$settle"
    [ "$round" = 1 ] && echo "trees: 1 port: $(tree_names "$one"); 16 ports: $(tree_names "$many")"
    one_start=$(tree_ns "$one") many_start=$(tree_ns "$many")
    sleep "$span"
    one_end=$(tree_ns "$one") many_end=$(tree_ns "$many")
    kill "$one" "$many" 2>/dev/null || true
    wait "$one" "$many" 2>/dev/null || true
    case "$one_start $many_start $one_end $many_end" in
        *ended*) fail "a tevla-cli ended before its time: run it by hand to see why" ;;
    esac
    # Seconds used in the span: the front end's, the workers'.
    spent() { echo "$1 $2" | awk '{ printf "%.6f %.6f", ($3 - $1) / 1e9, ($4 - $2) / 1e9 }'; }
    set -- $(spent "$one_start" "$one_end") $(spent "$many_start" "$many_end")
    printf "round %d: 1 port %7.3f s (front end %.3f, workers %.3f), 16 ports %7.3f s (%.3f, %.3f)\n" \
        "$round" "$(echo "$1 $2" | awk '{ print $1 + $2 }')" "$1" "$2" \
        "$(echo "$3 $4" | awk '{ print $1 + $2 }')" "$3" "$4"
    totals=$(echo "$totals $1 $2 $3 $4" | awk '{ printf "%.6f %.6f %.6f %.6f", $1 + $5, $2 + $6, $3 + $7, $4 + $8 }')
    round=$((round + 1))
done

echo
echo "$totals" | awk -v goal="$goal" -v span="$span" -v rounds="$rounds" '{
    one = $1 + $2; many = $3 + $4
    if (one <= 0 || $1 <= 0) { print "the one-port tree used no measurable CPU: raise SECONDS_EACH"; exit 1 }
    r = many / one
    printf "%-58s %8s  %-8s\n", "", "ratio", "goal"
    printf "%-58s %8.2f  <= %-5s %s\n", "CPU of the 16-port tree, against the 1-port tree", r, goal,
        (r > goal ? "miss" : "ok")
    printf "%-58s %8.2f\n", "  the front end alone, 16 ports against 1", $3 / $1
    printf "%-58s %8.2f\n", "  the workers alone, 16 ports against 1", ($2 > 0 ? $4 / $2 : 0)
    printf "%-58s %8.3f\n", "  the 1-port tree, % of a core", one * 100 / span / rounds
    printf "%-58s %8.3f\n", "  the 16-port tree, % of a core", many * 100 / span / rounds
}'
echo "(this machine runs $(ls /proc | grep -c '^[0-9]') processes: a tty worker's scan for holders looks into each)"
