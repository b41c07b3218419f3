#!/usr/bin/env bash
# end_on_signal_test.sh QUORBEL TAGVIEW SIM
#
# SIGTERM, SIGINT and SIGHUP end the console as File > Exit does: it exits
# by itself (128 + the signal's number), the port's lock file goes, and the
# capture log holds every row, its last line whole.
set -uo pipefail
quorbel=$1 tagview=$2 sim=$3
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.05
  done
}
lines_at_least() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }

frames=20
for signal in TERM INT HUP; do
  dev=$tmp/dev-$signal log=$tmp/log-$signal.csv
  "$sim" --link "$dev" --stream 200 --count $frames --quiet >"$tmp/sim-$signal.out" 2>&1 &
  pids+=($!)
  wait_for 10 test -e "$dev" || { fail "$signal: no simulated device"; continue; }
  pty=$(readlink -f "$dev")
  lock=/run/lock/LCK..${pty#/dev/}
  lock=${lock//pts\//pts_}
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$tmp/cfg-$signal \
    "$quorbel" --port "$dev" --log "$log" >"$tmp/out-$signal" 2>&1 &
  console=$!
  pids+=($console)
  wait_for 20 lines_at_least "$log" $((frames + 1)) || fail "$signal: the rows did not reach the log"
  locked=0
  [ -w /run/lock ] && { wait_for 5 test -e "$lock" && locked=1 || fail "$signal: no lock file $lock"; }
  kill -"$signal" "$console"
  ended=0
  for _ in $(seq 1 200); do
    kill -0 "$console" 2>/dev/null || { ended=1; break; }
    sleep 0.05
  done
  if [ $ended -eq 0 ]; then
    fail "$signal: the console did not end"
    continue
  fi
  wait "$console"
  code=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$code" -eq "$expected" ] || fail "$signal: exit code $code, expected $expected ($(cat "$tmp/out-$signal"))"
  [ $locked -eq 1 ] && [ -e "$lock" ] && fail "$signal: the lock file $lock is left behind"
  rows=$(grep -c '^RX,' "$log")
  [ "$rows" -eq $frames ] || fail "$signal: $rows rows logged, expected $frames"
  [ "$(tail -c 2 "$log" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$signal: the log's last line is cut"
done

# The tag display ends as cleanly.
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$tmp/cfg-tagview "$tagview" >"$tmp/out-tagview" 2>&1 &
tv=$!
pids+=($tv)
sleep 1
kill -TERM "$tv"
wait_for 10 bash -c "! kill -0 $tv 2>/dev/null" || fail "tagview did not end on SIGTERM"
wait "$tv"
code=$?
[ "$code" -eq $((128 + 15)) ] || fail "tagview: exit code $code, expected 143"

[ $failures -eq 0 ] && echo "all passed"
exit $((failures > 0))
