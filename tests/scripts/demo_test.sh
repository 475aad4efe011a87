#!/usr/bin/env bash
# scripts/demo in a scratch work folder, on the build under test: a run,
# generated files made again when damaged, and a failing run that shows the
# end of its log and exits non-zero.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export WORK
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }

out=$("$ROOT/scripts/demo" 2>&1) || fail "the demo failed: $out"
[[ $(wc -l <"$WORK/demo_report.txt") -eq 9 ]] || fail "no nine-line report"
grep -q '^Distcmp= ' <<<"$out" || fail "the report is not shown: $out"

# A cut data file and an edited query file are made again.
data=$(cksum <"$WORK/colors16.ascii")
truncate -s 1000 "$WORK/colors16.ascii"
printf '0.5 zero\n' >"$WORK/colors16.queries"
out=$("$ROOT/scripts/demo" 2>&1) || fail "the demo did not mend its files: $out"
[[ $(cksum <"$WORK/colors16.ascii") == "$data" ]] || fail "the data set differs"
grep -q "generating $WORK/colors16.queries" <<<"$out" || fail "queries kept: $out"
[[ $(wc -l <"$WORK/demo_report.txt") -eq 18 ]] || fail "no second report"

# tessaly cannot open its result file: the demo says so and fails.
rm "$WORK/demo_report.txt"
mkdir "$WORK/demo_report.txt"
out=$("$ROOT/scripts/demo" 2>&1) && fail "a failing run passed: $out"
grep -q "Could not open the result file $WORK/demo_report.txt" <<<"$out" ||
  fail "the log's last lines are not shown: $out"
grep -q "tessaly failed with exit code 1" <<<"$out" || fail "no verdict: $out"
printf 'ok\n'
