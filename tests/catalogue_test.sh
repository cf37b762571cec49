#!/bin/sh
# SPDX-License-Identifier: MIT
# The English catalogue is complete: every text the sources mark for
# translation is in it (lupdate finds nothing new), none is unfinished, and
# every help page has its English page.
#   catalogue_test.sh SOURCE_DIR LUPDATE
set -u
src=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { failures=$((failures + 1)); echo "FAIL $*"; }

cp "$src/data/translations/tevla_en.ts" "$work/tevla_en.ts"
out=$(cd "$src" && "$lupdate" -no-obsolete -locations none -I src src/forms src/tevla.cpp -ts "$work/tevla_en.ts" 2>&1)
echo "$out" | grep -q '(0 new and' || fail "texts missing from the catalogue: $(echo "$out" | grep Found)"
n=$(grep -c 'type="unfinished"' "$work/tevla_en.ts")
[ "$n" -eq 0 ] || fail "$n untranslated: $(grep -B1 'type="unfinished"' "$work/tevla_en.ts" | grep '<source>')"
grep -q 'type="obsolete"\|type="vanished"' "$src/data/translations/tevla_en.ts" && fail "obsolete entries left"
for page in "$src"/data/help/*.html; do
    [ -f "$src/data/help/en/$(basename "$page")" ] || fail "no English help page for $(basename "$page")"
done
[ "$failures" -eq 0 ] && echo "catalogue: complete"
[ "$failures" -eq 0 ]
