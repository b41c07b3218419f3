#!/usr/bin/env bash
# install_test.sh BUILD SOURCE
#
# Installs the build into a temporary prefix and builds the Debian package,
# checks both layouts, validates the desktop files where the tools exist, and
# runs the installed console from a program folder it cannot write: given a
# definition file it loads it, and the next start loads it again.
set -uo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ids=(org.example.quorbel org.example.quorbel.tagview)
sizes=(16 24 32 48 64 128 256)

# layout ROOT: ROOT is the prefix (bin, share, ...).
layout() {
  local r=$1 f
  for f in quorbel tagview quorbel-sim; do
    [ -x "$r/bin/$f" ] || fail "$r/bin/$f is missing or not executable"
  done
  [ "$(ls "$r/bin" | wc -l)" -eq 3 ] || fail "$r/bin holds more than the three programs: $(ls "$r/bin")"
  for id in "${ids[@]}"; do
    for f in "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
             "share/icons/hicolor/scalable/apps/$id.svg"; do
      [ -s "$r/$f" ] || fail "$r/$f is missing"
    done
    for s in "${sizes[@]}"; do
      f="$r/share/icons/hicolor/${s}x${s}/apps/$id.png"
      if [ ! -s "$f" ]; then
        fail "$f is missing"
      elif ! file "$f" | grep -q "PNG image data, $s x $s,"; then
        fail "$f is not a $s x $s PNG: $(file -b "$f")"
      fi
    done
  done
  for f in share/mime/packages/org.example.quorbel.xml share/man/man1/quorbel.1 share/man/man1/tagview.1 \
           share/man/man1/quorbel-sim.1 share/doc/quorbel/user-guide.md share/doc/quorbel/README.md \
           share/doc/quorbel/examples/demo-thermostat.frm share/doc/quorbel/screenshots/time-columns.png; do
    [ -s "$r/$f" ] || fail "$r/$f is missing"
  done
  grep -q '^Exec=quorbel .*%f' "$r/share/applications/org.example.quorbel.desktop" ||
    fail "the console's desktop entry does not take a file"
  grep -q '^MimeType=text/x-quorbel-frm;' "$r/share/applications/org.example.quorbel.desktop" ||
    fail "the console's desktop entry does not claim definition files"
}

# --- cmake --install --------------------------------------------------------
prefix=$tmp/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
fi
layout "$prefix"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate refused an entry"
else
  echo "desktop-file-validate not installed: entries not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$tmp/as.log" 2>&1 ||
    { cat "$tmp/as.log" >&2; fail "appstreamcli refused the metainfo"; }
else
  echo "appstreamcli not installed: metainfo not validated"
fi
if command -v update-mime-database >/dev/null; then
  # A file manager learns "*.frm" from the database built out of our file.
  if update-mime-database "$prefix/share/mime" >"$tmp/mime.log" 2>&1; then
    grep -q ':text/x-quorbel-frm:\*\.frm' "$prefix/share/mime/globs2" ||
      fail "the MIME database maps *.frm to nothing of ours"
  else
    cat "$tmp/mime.log" >&2
    fail "update-mime-database refused our MIME type"
  fi
else
  echo "update-mime-database not installed: MIME type not checked"
fi

# --- cpack -G DEB -----------------------------------------------------------
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  deb=$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -n1)
  if [ -z "$deb" ]; then
    fail "cpack made no .deb"
  else
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libqt6widgets6 libqt6serialport6 libqt6svg6 libc6; do
      [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
    done
    dpkg-deb -x "$deb" "$tmp/deb"
    layout "$tmp/deb/usr"
  fi
else
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
fi

# --- the installed console from a folder it cannot write -------------------
# Root writes anywhere, so as root the programs run as nobody.
as_user=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  owner=nobody
fi
chmod a-w "$prefix/bin"
home=$tmp/home
mkdir -p "$home/config" "$tmp/work"
cp "$src/examples/demo-thermostat.frm" "$tmp/work/demo.frm"
chmod 644 "$tmp/work/demo.frm"
chown -R "$owner" "$home" 2>/dev/null
user_env=(env HOME="$home" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=offscreen)
if "${as_user[@]}" touch "$prefix/bin/probe" 2>/dev/null; then
  fail "the program folder can be written; the fallback is not exercised"
fi

"${as_user[@]}" "$prefix/bin/quorbel-sim" --link "$home/device" --quiet >"$tmp/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$home/device" ] && break; sleep 0.1; done
[ -e "$home/device" ] || fail "the installed simulated device did not start: $(cat "$tmp/sim.log")"

ini=$home/config/quorbel/quorbel.ini
# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
names_demo() { [ -f "$ini" ] && [ "$(head -n1 "$ini" | tr -d '\r')" = "$tmp/work/demo.frm" ]; }

"${as_user[@]}" "${user_env[@]}" "$prefix/bin/quorbel" --port "$home/device" "$tmp/work/demo.frm" \
  >"$tmp/run1.log" 2>&1 &
run1=$!
pids+=($run1)
wait_for 60 names_demo || fail "a file given on the command line was not loaded and remembered: $(cat "$tmp/run1.log")"
kill "$run1" 2>/dev/null
wait "$run1" 2>/dev/null
[ ! -e "$prefix/bin/quorbel.ini" ] || fail "quorbel.ini appeared in the read-only program folder"
grep -q "Can't open write file" "$tmp/run1.log" && fail "the last-file memory was not written: $(cat "$tmp/run1.log")"

# The next start reads it back: its load rewrites the memory.
touch -d '2001-01-01' "$ini"
rewritten() { names_demo && [ "$(stat -c %Y "$ini")" -gt "$(date -d '2001-01-02' +%s)" ]; }
"${as_user[@]}" "${user_env[@]}" "$prefix/bin/quorbel" --port "$home/device" >"$tmp/run2.log" 2>&1 &
run2=$!
pids+=($run2)
wait_for 60 rewritten || fail "the next start did not load the remembered file: $(cat "$tmp/run2.log")"
kill "$run2" 2>/dev/null
wait "$run2" 2>/dev/null
grep -q "Can't open file" "$tmp/run2.log" && fail "the next start missed its memory: $(cat "$tmp/run2.log")"

chmod u+w "$prefix/bin"
if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "install layout, package and installed console: all checks passed"
