#!/bin/sh
# SPDX-License-Identifier: MIT
# The metrics service: systemd takes every line of it, and its sandbox keeps
# the exposure systemd rates "OK" or better.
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
grep -q "^ExecStart=$cli --metrics /run/tevla/tevla.prom \$TEVLA_PORTS$" "$work/tevla-metrics.service" ||
    { echo "FAIL ExecStart"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "systemd unit: ok"
[ "$failures" -eq 0 ]
