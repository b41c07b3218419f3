#!/usr/bin/env bash
# command_line_test.sh QUORBEL TAGVIEW SIM EXAMPLE.frm
#
# --help and --version print and end with 0, and a bad command line ends with
# one line on the standard error stream and 2, all before any window: the
# programs run without a display and with Qt's X11 platform forced, where
# creating the application object would abort them.
set -uo pipefail
quorbel=$1 tagview=$2 sim=$3 example=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

run() { # run PROGRAM ARGS...: sets code, out, err
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  code=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}

mkdir "$tmp/folder"
printf '#define A 1\n' >"$tmp/unreadable.frm"
chmod 000 "$tmp/unreadable.frm"
printf '[Workspace]\nRepeatPeriod=100\n\n[ComPort]\nBaudRate=fast\n' >"$tmp/bad-baud.qws"
printf '[Workspace]\nColour=red\n' >"$tmp/unknown.qws"
printf '[ComPort]\nPort=/dev/ttyS0\n' >"$tmp/unmarked.qws"
printf '[Workspace]\nDefinitionFile=gone.frm\n' >"$tmp/gone.qws"

# program | arguments (one word each, | between) | expected stderr text
bad_cases=(
  "quorbel|--frobnicate|Unknown option 'frobnicate'"
  "quorbel|--baud|Missing value after '--baud'"
  "quorbel|--baud|0|--baud needs a rate"
  "quorbel|--baud|fast|--baud needs a rate"
  "quorbel|--baud|-9600|--baud needs a rate"
  "quorbel|--baud|99999999999999999999|--baud needs a rate"
  "quorbel|--port||--port needs a path"
  "quorbel|$tmp/missing.frm|no such file"
  "quorbel|$tmp/folder|not a regular file"
  "quorbel|/dev/null|not a regular file"
  "quorbel|$example|$example|one definition file at most"
  "quorbel|--log|Missing value after '--log'"
  "quorbel|--log||--log needs a file"
  "quorbel|--log|$tmp/folder|it is a folder, not a file"
  "quorbel|--log|/dev/null|it is not a regular file"
  "quorbel|--log|$tmp/missing/log.csv|cannot be logged to"
  "quorbel|--workspace|Missing value after '--workspace'"
  "quorbel|--workspace||--workspace needs a file"
  "quorbel|--workspace|$tmp/missing.qws|$tmp/missing.qws: No such file or directory"
  "quorbel|--workspace|$tmp/folder|$tmp/folder: it is a folder, not a file"
  "quorbel|--workspace|/dev/null|/dev/null: it is not a regular file"
  "quorbel|--workspace|$tmp/bad-baud.qws|$tmp/bad-baud.qws:5: [ComPort] BaudRate must be a rate"
  "quorbel|--workspace|$tmp/unknown.qws|$tmp/unknown.qws:2: [Workspace] Colour is not a setting"
  "quorbel|--workspace|$tmp/unmarked.qws|$tmp/unmarked.qws:1: not a workspace file"
  "quorbel|--workspace|$tmp/gone.qws|$tmp/gone.qws:2: definition file $tmp/gone.frm: no such file"
  "quorbel|--monitor|yes|$example|one definition file at most"
  "tagview|--frobnicate|Unknown option 'frobnicate'"
  "tagview|--port|Missing value after '--port'"
  "tagview|stray|unexpected argument"
  "sim|--frobnicate|unknown option --frobnicate"
  "sim|--latency|soon|--latency needs a number"
)
# Root reads any file: the unreadable case only means something for others.
[ "$(id -u)" -ne 0 ] && bad_cases+=("quorbel|$tmp/unreadable.frm|cannot be read")

for c in "${bad_cases[@]}"; do
  IFS='|' read -r -a f <<<"$c"
  program=${f[0]}
  expected=${f[${#f[@]} - 1]}
  args=("${f[@]:1:${#f[@]}-2}")
  case $program in quorbel) exe=$quorbel ;; tagview) exe=$tagview ;; sim) exe=$sim ;; esac
  run "$exe" "${args[@]}"
  what="$program ${args[*]}"
  [ "$code" -eq 2 ] || fail "$what: exit code $code, not 2 (stderr: $err)"
  [[ "$err" == *"$expected"* ]] || fail "$what: stderr \"$err\" lacks \"$expected\""
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$what: stderr has $(wc -l <"$tmp/err") lines, not one: $err"
  [ -z "$out" ] || fail "$what: printed on stdout: $out"
done

# program | argument | exit code 0 and this on stdout
good_cases=(
  "quorbel|--help|--port <PATH>"
  "quorbel|-h|[FILE.frm]"
  "quorbel|--help|--log <FILE>"
  "quorbel|--help|quorbel run FILE"
  "quorbel|--help|--workspace <FILE>"
  "quorbel|--help|--monitor"
  "quorbel|--version|quorbel 2.59"
  "tagview|--help|--port <PATH>"
  "tagview|--version|tagview 2.59"
  "sim|--help|--corrupt-every"
  "sim|--version|quorbel-sim 2.59"
)
for c in "${good_cases[@]}"; do
  IFS='|' read -r program arg expected <<<"$c"
  case $program in quorbel) exe=$quorbel ;; tagview) exe=$tagview ;; sim) exe=$sim ;; esac
  run "$exe" "$arg"
  [ "$code" -eq 0 ] || fail "$program $arg: exit code $code (stderr: $err)"
  [[ "$out" == *"$expected"* ]] || fail "$program $arg: stdout lacks \"$expected\": $out"
  [[ "$out" != *"<executable_name>"* ]] || fail "$program $arg: the usage line does not name the program"
  [ -z "$err" ] || fail "$program $arg: stderr: $err"
done

# quorbel run: its own exit codes (4 for a bad line), and no display needed
# even to open the port and end with the port's error (3).
sequence=${example%.frm}.yaml
# arguments (| between) | exit code | text on stderr (stdout for code 0)
run_cases=(
  "--frobnicate|4|quorbel run: Unknown option 'frobnicate'"
  "-style|fusion|$sequence|4|Unknown option 'style'"
  "--port|$tmp/none|4|a sequence file is needed"
  "$sequence|$sequence|4|one sequence file, not 2"
  "$sequence|--baud|0|4|--baud needs a rate"
  "$sequence|--junit||4|--junit needs a file"
  "$tmp/missing.yaml|4|missing.yaml"
  "$sequence|--port|$tmp/none|3|$tmp/none"
  "--help|0|Usage: quorbel run [options] FILE"
  "--version|0|quorbel run 2.59"
)
for c in "${run_cases[@]}"; do
  IFS='|' read -r -a f <<<"$c"
  expected=${f[${#f[@]} - 1]}
  want=${f[${#f[@]} - 2]}
  args=("${f[@]:0:${#f[@]}-2}")
  run "$quorbel" run "${args[@]}"
  what="quorbel run ${args[*]}"
  [ "$code" -eq "$want" ] || fail "$what: exit code $code, not $want (stderr: $err)"
  if [ "$want" -eq 0 ]; then
    [[ "$out" == *"$expected"* ]] || fail "$what: stdout lacks \"$expected\": $out"
    [ -z "$err" ] || fail "$what: stderr: $err"
  else
    [[ "$err" == *"$expected"* ]] || fail "$what: stderr \"$err\" lacks \"$expected\""
    [ -z "$out" ] || fail "$what: printed on stdout: $out"
  fi
  [ "$want" -ne 4 ] || [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$what: stderr has more than one line: $err"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "command line: all cases passed"
