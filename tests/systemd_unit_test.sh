#!/bin/sh
# SPDX-License-Identifier: MIT
# The metrics service: systemd takes every line of it, its sandbox keeps the
# exposure systemd rates "OK" or better, and lets through what reading
# needs.
set -u
unit=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
sed "s|^ExecStart=[^ ]*tevla-cli|ExecStart=$cli|" "$unit" >"$work/tevla-metrics.service"
if ! out=$(systemd-analyze verify --man=no "$work/tevla-metrics.service" 2>&1) || [ -n "$out" ]; then
    echo "FAIL systemd-analyze verify: $out"
    failures=$((failures + 1))
fi
# Exposure is rated 0.0 (locked down) to 10.0; 2.5 and under is "OK".
if ! out=$(systemd-analyze security --offline=yes --threshold=25 "$work/tevla-metrics.service" 2>&1); then
    echo "FAIL exposure: $(echo "$out" | tail -n 1)"
    failures=$((failures + 1))
fi
# The calls the programs make pass the unit's filter: the workers' own
# (their confinement, the report, listing the holders' descriptors and
# borrowing one) and the main process's (starting and waiting for them,
# watching a port's node for opens). A call the unit forbids
# would fail with EPERM only when a port is really read.
expand() {  # a filter's words -> every system call they allow, one a line
    for word in "$@"; do
        case $word in
        @*) expand $(systemd-analyze syscall-filter --no-pager "$word" | sed -n 's/^ \{4\}\([@a-z0-9_-]*\)$/\1/p') ;;
        *) echo "$word" ;;
        esac
    done
}
# shellcheck disable=SC2046
allowed=$(expand $(sed -n 's/^SystemCallFilter=//p' "$unit") | sort -u)
for call in capset prctl seccomp socketpair clone wait4 kill close_range dup2 fcntl openat \
    pidfd_open pidfd_getfd ioctl fstat newfstatat close read write lseek sendto recvfrom poll \
    getdents64 clock_gettime inotify_init1 inotify_add_watch exit_group; do
    echo "$allowed" | grep -qx "$call" || { echo "FAIL SystemCallFilter forbids $call"; failures=$((failures + 1)); }
done
# The kernel's report and the holders' /proc entries stay visible to the
# workers: ProtectProc=invisible hides nothing from a process with
# CAP_SYS_PTRACE, but noaccess would, ProcSubset=pid hides the report, and
# capabilities in a user namespace (PrivateUsers=) reach no holder.
if grep -Eq '^(ProtectProc=(noaccess|ptraceable)|ProcSubset=pid|PrivateUsers=(yes|true|1|self|identity|full))' "$unit"; then
    echo "FAIL /proc or the holders hidden: $(grep -E '^(ProtectProc|ProcSubset|PrivateUsers)=' "$unit")"
    failures=$((failures + 1))
fi
# Every holder, whoever runs it: the workers' two capabilities are granted.
for capability in CAP_SYS_PTRACE CAP_DAC_READ_SEARCH; do
    for key in AmbientCapabilities CapabilityBoundingSet; do
        grep -Eq "^$key=.*\b$capability\b" "$unit" ||
            { echo "FAIL $key lacks $capability"; failures=$((failures + 1)); }
    done
done
grep -q "^ExecStart=$cli --metrics /run/tevla/tevla.prom \$TEVLA_PORTS$" "$work/tevla-metrics.service" ||
    { echo "FAIL ExecStart"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "systemd unit: ok"
[ "$failures" -eq 0 ]
