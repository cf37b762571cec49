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
sed "s|[^ ]*/tevla-cli --metrics|$cli --metrics|" "$unit" >"$work/tevla-metrics.service"
if ! out=$(systemd-analyze verify --man=no "$work/tevla-metrics.service" 2>&1) || [ -n "$out" ]; then
    echo "FAIL systemd-analyze verify: $out"
    failures=$((failures + 1))
fi
# Exposure is rated 0.0 (locked down) to 10.0; 2.5 and under is "OK". The
# unit's is 2.4, and must not grow.
if ! out=$(systemd-analyze security --offline=yes --threshold=24 "$work/tevla-metrics.service" 2>&1); then
    echo "FAIL exposure: $(echo "$out" | tail -n 1)"
    failures=$((failures + 1))
fi
# The calls the programs make pass the unit's filter: setpriv's (becoming
# the service's user), the workers' own (their confinement, the report,
# listing the holders' descriptors and borrowing one) and the main
# process's (starting the helper and waiting for its runs, watching a
# port's node for opens). A call the unit forbids would fail with EPERM
# only when a port is really read.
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
for call in setresuid setresgid setgroups execve capset prctl seccomp socketpair clone wait4 kill \
    close_range dup2 fcntl openat rt_sigaction rt_sigprocmask \
    pidfd_open pidfd_getfd ioctl fstat newfstatat close read write lseek sendto recvfrom poll \
    getdents64 statx clock_gettime inotify_init1 inotify_add_watch exit_group; do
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
# The helper's file capabilities take effect: the bounding set keeps its
# four, and nothing sets NO_NEW_PRIVS, which makes the kernel ignore file
# capabilities: NoNewPrivileges=yes, DynamicUser= (which implies it), or
# systemd itself changing to an unprivileged User= (it then sets it for the
# seccomp filters above; the "!" prefix leaves the change to setpriv).
# tevla-cli gets no capability of its own: no ambient one, nothing
# inheritable, a bounding set of the four alone, and the serial group.
for capability in CAP_SYS_RAWIO CAP_DAC_READ_SEARCH CAP_SYS_ADMIN CAP_SYS_PTRACE; do
    grep -Eq "^CapabilityBoundingSet=.*\b$capability\b" "$unit" ||
        { echo "FAIL CapabilityBoundingSet lacks $capability"; failures=$((failures + 1)); }
done
if grep -Eq '^(NoNewPrivileges|DynamicUser)=(yes|true|1|on)' "$unit"; then
    echo "FAIL no file capabilities under: $(grep -E '^(NoNewPrivileges|DynamicUser)=' "$unit")"
    failures=$((failures + 1))
fi
grep -q '^AmbientCapabilities=' "$unit" && { echo "FAIL ambient capabilities"; failures=$((failures + 1)); }
start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$work/tevla-metrics.service" | sed 's/\\$//' | tr -s ' \n' ' ')
user=$(sed -n 's/^User=//p' "$unit")
case "$start" in
    "ExecStart=!/usr/bin/setpriv --reuid=$user --regid=$user --groups=dialout --inh-caps=-all"*) ;;
    *) echo "FAIL tevla-cli not started by setpriv as $user, in dialout, inheriting nothing: $start"
       failures=$((failures + 1)) ;;
esac
case "$start" in
    *" --no-new-privs"*) echo "FAIL setpriv sets NO_NEW_PRIVS"; failures=$((failures + 1)) ;;
esac
case "$start" in
    *" --bounding-set=-all,+sys_rawio,+dac_read_search,+sys_admin,+sys_ptrace $cli --metrics /run/tevla/tevla.prom \$TEVLA_PORTS ") ;;
    *) echo "FAIL ExecStart: $start"; failures=$((failures + 1)) ;;
esac
[ "$failures" -eq 0 ] && echo "systemd unit: ok"
[ "$failures" -eq 0 ]
