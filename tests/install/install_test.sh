#!/usr/bin/env bash
# install_test.sh BUILD SOURCE
#
# Checks that what scripts/run builds is all that installing needs, installs
# the build into a temporary prefix and builds the Debian package as the
# README says (the .deb in the build tree, nothing where cpack started),
# checks both layouts, validates the desktop files where the tools exist, and
# runs the installed console from a program folder it cannot write: given a
# definition file it loads it, and the next start loads it again.
#
# install_test.sh BUILD SOURCE lintian
#
# Builds the Debian package and holds it to Debian's policy with lintian:
# no error, no warning, and none of the hardening or stripping findings.
# Exits 77 (skipped) when lintian is not installed.
set -uo pipefail
build=$1 src=$2 mode=${3:-layout}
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

# gzipped FILE SOURCE: FILE is SOURCE compressed as Debian wants it: gzip at
# its best compression, no file name and no time stamp in the header (the
# same bytes from every build).
gzipped() {
  local f=$1 source=$2 header
  if [ ! -s "$f" ]; then
    fail "$f is missing"
    return
  fi
  # Bytes 3 to 8 of the header: flags, time stamp, extra flags.
  header=$(od -An -tu1 -j3 -N6 "$f" | tr -s ' ' | sed 's/^ //')
  [ "$header" = "0 0 0 0 0 2" ] || fail "$f has a name, a time stamp or less than -9 in its header: $header"
  cmp -s <(gzip -dc "$f") "$source" || fail "$f is not $source"
}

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
  for f in share/mime/packages/org.example.quorbel.xml share/doc/quorbel/user-guide.md share/doc/quorbel/README.md \
           share/doc/quorbel/copyright share/doc/quorbel/examples/demo-thermostat.frm \
           share/doc/quorbel/examples/demo-thermostat.yaml \
           share/doc/quorbel/screenshots/time-columns.png; do
    [ -s "$r/$f" ] || fail "$r/$f is missing"
  done
  cmp -s "$r/share/doc/quorbel/copyright" "$src/packaging/copyright" ||
    fail "$r/share/doc/quorbel/copyright is not packaging/copyright"
  for f in quorbel tagview quorbel-sim; do
    [ ! -e "$r/share/man/man1/$f.1" ] || fail "$r/share/man/man1/$f.1 is installed uncompressed"
    gzipped "$r/share/man/man1/$f.1.gz" "$src/docs/man/$f.1"
  done
  gzipped "$r/share/doc/quorbel/changelog.gz" "$src/packaging/changelog"
  grep -qv -e '^changelog\.gz$' -e '^copyright$' -e '^user-guide\.md$' -e '^README\.md$' -e '^examples$' \
    -e '^screenshots$' <<<"$(ls "$r/share/doc/quorbel")" &&
    fail "$r/share/doc/quorbel holds more than it should: $(ls "$r/share/doc/quorbel")"
  grep -q '^Exec=quorbel .*%f' "$r/share/applications/org.example.quorbel.desktop" ||
    fail "the console's desktop entry does not take a file"
  grep -q '^MimeType=text/x-quorbel-frm;' "$r/share/applications/org.example.quorbel.desktop" ||
    fail "the console's desktop entry does not claim definition files"
}

# make_deb [readme]: builds the package into $tmp/pkg; $deb names it. With
# "readme" cpack runs as the README says, in a folder of its own standing for
# the source tree: the .deb must land in the build tree and nothing in that
# folder. (Only one test may do so: the build tree's staging folder is shared.)
make_deb() {
  deb=""
  local out=(-B "$tmp/pkg") here=$tmp
  if [ "${1:-}" = readme ]; then
    out=()
    here=$tmp/cwd
    mkdir -p "$here" "$tmp/pkg"
    touch "$tmp/before-cpack"
  fi
  if ! (cd "$here" && cpack -G DEB --config "$build/CPackConfig.cmake" "${out[@]}") >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB failed"
    return 1
  fi
  if [ "${1:-}" = readme ]; then
    [ -z "$(ls -A "$here")" ] || fail "cpack left files where it was started: $(ls -A "$here")"
    deb=$(find "$build" -maxdepth 1 -name 'quorbel_*.deb' -newer "$tmp/before-cpack" | head -n1)
    [ -n "$deb" ] || { fail "cpack made no .deb in the build tree $build"; return 1; }
    # Left where the README says it is; the checks take a copy.
    cp "$deb" "$tmp/pkg/" && deb=$tmp/pkg/${deb##*/}
    return 0
  fi
  deb=$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { fail "cpack made no .deb"; return 1; }
}

# --- lintian ----------------------------------------------------------------
if [ "$mode" = lintian ]; then
  if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed (scripts/deps test installs it): the package is not checked"
    exit 77
  fi
  if make_deb; then
    # Root is not needed and lintian advises against it.
    as_user=()
    mkdir "$tmp/lintian"
    if [ "$(id -u)" -eq 0 ]; then
      as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
      chown nobody "$tmp/lintian"
    fi
    "${as_user[@]}" env HOME="$tmp/lintian" TMPDIR="$tmp/lintian" \
      lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1
    status=$?
    cat "$tmp/lintian.log"
    [ "$status" -le 1 ] || fail "lintian did not run (exit $status)"
    # Errors and warnings fail; so do the informational findings of a build
    # without hardening flags or of a package that keeps compiler notes.
    # A program may lack fortified calls when it has none the compiler can
    # check (lintian says so of tagview), but not all of them.
    grep -E '^[EW]: ' "$tmp/lintian.log" >/dev/null && fail "lintian reports errors or warnings"
    grep -E '^[IP]: [^ ]+: (hardening-no-(relro|bindnow|pie)|binary-has-unneeded-section|.*manual-page)' \
      "$tmp/lintian.log" && fail "lintian finds the programs unhardened, unstripped or a manual page wrong"
    [ "$(grep -c '^I: [^ ]*: hardening-no-fortify-functions' "$tmp/lintian.log")" -lt 3 ] ||
      fail "lintian finds no fortified function in any program"
  fi
  [ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
  echo "lintian --pedantic: no error, no warning"
  exit 0
fi

# --- what scripts/run builds is enough -------------------------------------
# The README's packaging steps follow scripts/run, which builds only some
# targets: every file the install script takes from the build tree must be
# made on the way to them.
if [ -f "$build/build.ninja" ]; then
  targets=$(sed -n 's/^ninja -C build \(.*\)$/\1/p' "$src/scripts/run")
  if [ -z "$targets" ]; then
    fail "scripts/run has no \"ninja -C build TARGETS\" line"
  else
    # shellcheck disable=SC2086
    graph=$(ninja -C "$build" -t graph $targets 2>&1)
    taken=$(grep -o "\"$build/[^\"\$]*\"" "$build/cmake_install.cmake" | tr -d '"' |
              grep -v '/cmake_install\.cmake$' | sort -u)
    [ -n "$taken" ] || fail "the install script takes nothing from $build: not checked"
    while read -r f; do
      grep -qF "label=\"${f#"$build"/}\"" <<<"$graph" ||
        fail "${f#"$build"/} is installed but not built by scripts/run ($targets)"
    done <<<"$taken"
  fi
else
  echo "not a Ninja build tree: what scripts/run builds is not checked"
fi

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
if make_deb readme; then
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libqt6widgets6 libqt6serialport6 libqt6svg6 libc6; do
    [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
  done
  # The newest changelog entry is the package's version.
  version=$(dpkg-deb -f "$deb" Version)
  logged=$(dpkg-parsechangelog -l "$src/packaging/changelog" -S Version 2>&1)
  [ "$logged" = "$version" ] || fail "packaging/changelog's newest entry is $logged, the package is $version"
  dpkg-deb -x "$deb" "$tmp/deb"
  layout "$tmp/deb/usr"
  # Hardened and stripped: relocations read-only and bound at start-up, no
  # compiler notes.
  # (Each readelf is read whole: grep -q ending the pipe early would fail it.)
  fortified=0
  for f in quorbel tagview quorbel-sim; do
    elf=$tmp/deb/usr/bin/$f
    grep -q GNU_RELRO <<<"$(readelf -lW "$elf")" || fail "$f has no read-only relocations"
    grep -Eq 'FLAGS.*BIND_NOW' <<<"$(readelf -dW "$elf")" || fail "$f is not bound at start-up"
    grep -Eq ' \.(comment|debug_[a-z]+) ' <<<"$(readelf -SW "$elf")" && fail "$f keeps .comment or debug sections"
    syms=$(readelf -W --dyn-syms "$elf")
    grep -q ' __stack_chk_fail@' <<<"$syms" || fail "$f has no stack protector"
    grep -Eq ' __[a-z]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$syms")" && fortified=$((fortified + 1))
  done
  # Which calls the compiler can check depends on the code: tagview has
  # none, the others have some.
  [ "$fortified" -gt 0 ] || fail "no program calls a fortified function"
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
