#!/bin/sh
# SPDX-License-Identifier: MIT
# The alert rules users copy from the README, checked and unit-tested by
# Prometheus's own promtool against the series tevla-cli writes.
set -u
promtool=$1
cli=$2
source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
rules=$source/data/tevla-alerts.rules.yml
tests=$source/tests/alerts_test.yml
py=/usr/bin/python3

check() {  # name expected actual
    if [ "$2" = "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fi
}

# The rules users copy are tested or the test fails: it never passes by
# skipping them.
if [ ! -x "$promtool" ]; then
    echo "FAIL promtool not found ('$promtool'): scripts/install-deps --test unpacks it into .cache/prometheus"
    exit 1
fi

# The README shows the rules file as it is, less its opening comment.
awk '/data\/tevla-alerts\.rules\.yml/ { found = 1 }
     found && /^```yaml$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source/README.md" >"$work/readme.yml"
sed '/^#/d' "$rules" | sed '/./,$!d' >"$work/file.yml"
if diff -u "$work/file.yml" "$work/readme.yml" >"$work/diff"; then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    echo "FAIL the README's rules are not data/tevla-alerts.rules.yml:"
    cat "$work/diff"
fi

if out=$("$promtool" check rules "$rules" 2>&1); then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    printf 'FAIL promtool check rules\n%s\n' "$out"
fi
if out=$("$promtool" test rules "$tests" 2>&1); then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    printf 'FAIL promtool test rules\n%s\n' "$out"
fi

# promtool evaluates at the test file's interval, not the group's: they must agree.
check "evaluation interval of the tests is the group's" \
    "$(sed -n 's/^    interval: *//p' "$rules")" \
    "$(sed -n 's/^evaluation_interval: *//p' "$tests")"

# Every series the tests feed (less the labels of the scrape) is one that
# tevla-cli writes, name, labels and label values alike; node_exporter's
# own clock excepted.
"$cli" --once --demo --port com1 --port com2 --port card:2d8 --port builtin \
    --metrics "$work/tevla.prom" 2>/dev/null
if out=$("$promtool" check metrics <"$work/tevla.prom" 2>&1); then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    printf 'FAIL promtool check metrics\n%s\n' "$out"
fi
# The ttys the rules' tests name, watched on this computer: there or not,
# the series are the same.
"$cli" --once --port ttyS01 --port ttyUSB0 --metrics "$work/ttys.prom" 2>/dev/null
check "the series fed to the rules are tevla-cli's" "ok" "$($py - "$tests" "$work/tevla.prom" "$work/ttys.prom" <<'PY'
import re, sys
from prometheus_client.parser import text_string_to_metric_families
def key(name, labels):
    return name + "{" + ",".join(f'{k}="{v}"' for k, v in sorted(labels.items())) + "}"
written = {key(s.name, s.labels)
           for path in sys.argv[2:]
           for f in text_string_to_metric_families(open(path).read()) for s in f.samples}
missing = []
for line in open(sys.argv[1]):
    m = re.match(r"\s*- series: '([a-z_]+)\{(.*)\}'", line)
    if not m or m.group(1) == "node_time_seconds":
        continue
    labels = dict(re.findall(r'(\w+)="([^"]*)"', m.group(2)))
    labels.pop("instance"), labels.pop("job")
    if key(m.group(1), labels) not in written:
        missing.append(key(m.group(1), labels))
print("ok" if not missing else "not written: " + " ".join(sorted(set(missing))))
PY
)"

echo "alert rules: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
