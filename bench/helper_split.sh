#!/bin/sh
# SPDX-License-Identifier: MIT
# Whether the privileged helper's split is cheap enough: the window and
# tevla-cli with the workers they start, against the floor (a bare Qt
# window) and against fixed goals, as root and as a user whom a granted
# helper serves. Every ratio is of two programs measured side by side in the
# same run: this machine is shared, so figures of different runs do not
# compare.
#
#   sudo bench/helper_split.sh [BUILD]
#
# BUILD (default: build) is configured with -DTEVLA_BENCHMARKS=ON and built.
# Needs root, an unheld serial tty (PORT, default ttyS0; a real UART, not a
# pty: opening it raises DTR and RTS), Xvfb, setcap and a user and group to
# run as (USER_ID, default 65534; GROUP, default dialout). The granted user's
# programs are copies in a temporary prefix: bin/tevla, bin/tevla-cli and
# libexec/tevla/tevla-lines, mode 0750 root:GROUP with the helper's
# capabilities, where the front ends look for it. Each run's own report is
# printed as it comes; the table of ratios is last. About six minutes.
set -eu

build=${1:-build}
port=${PORT:-ttyS0}
user_id=${USER_ID:-65534}
group=${GROUP:-dialout}

fail() {
    echo "helper_split.sh: $*" >&2
    exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root (it grants a copy of the helper its capabilities)"
for f in src/forms/tevla src/tevla-cli src/tevla-lines bench/window_floor \
    bench/window_cost_benchmark bench/held_crowd_benchmark; do
    [ -x "$build/$f" ] || fail "$build/$f is missing: build with -DTEVLA_BENCHMARKS=ON"
done
[ -c "/dev/$port" ] || fail "/dev/$port is no character device"
command -v setcap >/dev/null || fail "setcap is missing (Debian: libcap2-bin)"
gid=$(getent group "$group" | cut -d: -f3)
[ -n "$gid" ] || fail "there is no group $group"

prefix=$(mktemp -d /tmp/tevla-split-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
trap 'exit 130' INT TERM
chmod 0755 "$prefix"
mkdir -p "$prefix/bin" "$prefix/libexec/tevla" "$prefix/logs"
cp "$build/src/forms/tevla" "$build/src/tevla-cli" "$build/bench/window_floor" "$prefix/bin/"
cp "$build/src/tevla-lines" "$prefix/libexec/tevla/"
chmod 0755 "$prefix/bin" "$prefix/libexec" "$prefix/libexec/tevla"
helper=$prefix/libexec/tevla/tevla-lines
# A change of owner clears the capabilities: owner and mode first.
chown "root:$gid" "$helper"
chmod 0750 "$helper"
setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep "$helper"

as_user="$user_id:$gid"
logs=$prefix/logs
wc=$build/bench/window_cost_benchmark
hc=$build/bench/held_crowd_benchmark

echo "$port as tevla-cli --list sees it: $("$build/src/tevla-cli" --list 2>&1 | grep "^$port " || echo "not listed")"
echo "the granted user: uid $user_id, group $group ($gid) alone; helper $(getcap "$helper")"
echo

run() {
    name=$1
    shift
    echo "== $*"
    { "$@" || echo "$*: failed with status $?" >"$logs/$name.failed"; } | tee "$logs/$name"
    if [ -e "$logs/$name.failed" ]; then cat "$logs/$name.failed" >&2; fi
}
run window_root "$wc" --wm none --args "--port $port"
run window_user "$wc" --wm none --args "--port $port" --user "$as_user" \
    "$prefix/bin/tevla" "$prefix/bin/window_floor"
run window_demo "$wc" --wm none --args "--demo" --settle 2 --span 5
run crowd_root "$hc" --port "$port"
run crowd_user "$hc" --port "$port" --user "$as_user" "$prefix/bin/tevla-cli"

# A row's label fills the first 44 columns; then TEVLA's figure and the
# floor's ("?" where the row is missing: that run failed).
ratio() {
    awk -v label="$2" 'substr($0, 1, length(label)) == label && !done {
        split(substr($0, 45), f, " "); done = 1
        if (f[2] > 0) found = f[1] / f[2]
    } END { if (found == "") printf "?"; else printf "%.2f", found }' "$logs/$1"
}
value() {
    awk -v label="$2" -v digits="${3:-3}" 'substr($0, 1, length(label)) == label && !done {
        split(substr($0, 45), f, " "); done = 1; found = f[1]
    } END { if (found == "") printf "?"; else printf "%." digits "f", found }' "$logs/$1"
}
# A figure against its goal: "miss" when over it.
mark() {
    awk -v a="$1" -v b="$2" -v goal="$3" 'BEGIN {
        m = (a != "?" && a + 0 > goal) || (b != "?" && b != "-" && b + 0 > goal)
        printf m ? "miss" : "ok"
    }'
}
row() {
    printf "%-58s %10s %10s  %-8s %s\n" "$1" "$2" "$3" "<= $4" "$(mark "$2" "$3" "$4")"
}

echo
echo "The helper's split on $port, TEVLA against its floor, in one run:"
echo
printf "%-58s %10s %10s  %-8s\n" "" "root" "granted" "goal"
row "1. window tree's PSS, against the floor" \
    "$(ratio window_root "PSS of the process tree")" \
    "$(ratio window_user "PSS of the process tree")" 1.25
row "1. window tree's wake-ups, against the floor" \
    "$(ratio window_root "wake-ups of the process tree")" \
    "$(ratio window_user "wake-ups of the process tree")" 1.80
row "1. window tree's CPU, against the floor" \
    "$(ratio window_root "CPU of the process tree")" \
    "$(ratio window_user "CPU of the process tree")" 1.50
row "2. tevla-cli tree's CPU beside 2,000 x 50, % of a core" \
    "$(value crowd_root "CPU of tevla-cli's tree, watching")" \
    "$(value crowd_user "CPU of tevla-cli's tree, watching")" 0.30
row "2.   the same with its scans by the clock, % of a core" \
    "$(value crowd_root "the same with a scan every")" \
    "$(value crowd_user "the same with a scan every")" 0.30
row "3. new holder named after its open, median, ms" \
    "$(value crowd_root "new holder named after its open (median)" 0)" \
    "$(value crowd_user "new holder named after its open (median)" 0)" 500
row "3. new holder named after its open, slowest, ms" \
    "$(value crowd_root "new holder named after its open (slowest)" 0)" \
    "$(value crowd_user "new holder named after its open (slowest)" 0)" 500
row "4. first complete frame, --demo, against the floor" \
    "$(ratio window_demo "time to the complete frame (median)")" "-" 1.20
row "4. first complete frame, --port $port, against the floor" \
    "$(ratio window_root "time to the complete frame (median)")" \
    "$(ratio window_user "time to the complete frame (median)")" 1.20
