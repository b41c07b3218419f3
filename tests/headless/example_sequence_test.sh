#!/usr/bin/env bash
# example_sequence_test.sh QUORBEL SIM SEQUENCE.yaml
#
# The CI job of the README: the simulated device with the faults the example
# expects, and the example run against it without a display. Every step
# passes, and the report has one passed test case per step.
set -uo pipefail
quorbel=$1 sim=$2 sequence=$3
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

"$sim" --quiet --link "$tmp/dev" --corrupt-every 5 --skip-every 6 >"$tmp/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ -e "$tmp/dev" ] && break
  sleep 0.1
done
[ -e "$tmp/dev" ] || { echo "FAIL: the simulated device did not start: $(cat "$tmp/sim.out")" >&2; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 300 \
  "$quorbel" run "$sequence" --port "$tmp/dev" --junit "$tmp/report.xml" --log "$tmp/log.csv" \
  >"$tmp/out" 2>"$tmp/err" </dev/null
code=$?
cat "$tmp/err"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$code" -eq 0 ] || fail "exit code $code, not 0"
steps=$(grep -c '^  - ' "$sequence")
[ "$(grep -c '^step ' "$tmp/err")" -eq "$steps" ] || fail "not one progress line for each of the $steps steps"
grep -q "<testsuite [^>]*tests=\"$steps\"" "$tmp/report.xml" || fail "the report does not count $steps tests"
grep -q '<testsuite [^>]*failures="0" errors="0" skipped="0"' "$tmp/report.xml" || fail "the report has failures"
[ -s "$tmp/log.csv" ] || fail "no capture log"
[ "$failures" -eq 0 ]
