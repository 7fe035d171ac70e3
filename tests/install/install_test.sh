#!/usr/bin/env bash
# Installs the product into a scratch folder the way a package does, moves that
# folder elsewhere (so that nothing can lean on the build tree or on the place it
# was installed to) and checks the installed tree: its files, every program's
# and the library's libraries resolved from the tree, the library's exported
# symbols, a C program built with the installed header and pkg-config file, the
# desktop entry and metainfo validated, and the programs started.
#
#   install_test.sh --build BUILD_DIR | --deb FILE.deb
#                   --prefix PREFIX --libdir LIBDIR --version VERSION --app-id ID
#                   [--cmake CMAKE] [--source SOURCE_DIR] [--first-paint-hook LIB]
#
# The tool's real start needs the first-paint hook (tests/support), which ends it
# after its first paint; without it that check is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build= deb= prefix= libdir= version= app_id= cmake=cmake source= hook=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --deb) deb=$(realpath "$2"); shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --libdir) libdir=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --app-id) app_id=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --source) source=$(cd "$2" && pwd); shift 2 ;;
    --first-paint-hook) hook=$(realpath "$2"); shift 2 ;;
    *) echo "install_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$build$deb" ] && [ -n "$prefix" ] && [ -n "$libdir" ] && [ -n "$version" ] && [ -n "$app_id" ] \
  || { echo "install_test.sh: missing arguments" >&2; exit 2; }
major=${version%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/rozizuv-install.XXXXXX")
emu_pid=
cleanup() {
  if [ -n "$emu_pid" ]; then
    kill "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
mark=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Reports a group of checks as passed when none of them failed.
pass() {
  [ $failures -eq $mark ] && echo "ok: $*"
  mark=$failures
}

# ---- install, then move the installed tree ----
if [ -n "$build" ]; then
  DESTDIR="$work/stage" "$cmake" --install "$build" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
else
  dpkg-deb -x "$deb" "$work/stage"
fi
mv "$work/stage" "$work/moved"
root="$work/moved$prefix"
lib="$root/$libdir"
echo "installed tree: $root"

# ---- the files a package brings ----
expected=(
  bin/rozizuv bin/vuplus-emu
  "$libdir/libkorComm2.so.$version" "$libdir/libkorComm2.so.$major" "$libdir/libkorComm2.so"
  include/korComm2.h "$libdir/pkgconfig/libkorComm2.pc"
  "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" share/doc/rozizuv/README.md
  share/doc/rozizuv/examples/makro_ringpuffer.txt share/doc/rozizuv/examples/parameter.script
  share/man/man1/rozizuv.1.gz share/man/man1/vuplus-emu.1.gz
  share/man/man5/rozizuv-macro.5.gz share/man/man5/rozizuv-script.5.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for f in "${expected[@]}"; do
  [ -e "$root/$f" ] || fail "missing $f"
done
# The installed README speaks of the installed programs, not of a checkout and its build.
if grep -nE 'scripts/|build/' "$root/share/doc/rozizuv/README.md" >&2; then
  fail "the installed README speaks of the source tree"
fi
[ "$(readlink "$lib/libkorComm2.so.$major")" = "libkorComm2.so.$version" ] || fail "libkorComm2.so.$major is no link to libkorComm2.so.$version"
for size in 16 48 256; do
  file -b "$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size" \
    || fail "icon ${size}x${size} is no PNG of that size"
done
# Every program has its man page, and every man page builds to roff.
for p in "$root"/bin/*; do
  name=$(basename "$p")
  page="$root/share/man/man1/$name.1.gz"
  if [ ! -e "$page" ]; then
    fail "no man page for $name"
  elif ! gzip -dc "$page" | grep -q '^\.TH'; then
    fail "man page $name.1.gz is no roff page"
  fi
done
# Nothing of the developer's build: no tests, benchmarks, fuzz targets, generators.
if leftovers=$(cd "$root" && find . -type f \( -iname '*test*' -o -iname '*bench*' -o -iname '*fuzz*' -o -iname 'rz_*' \) | grep .); then
  fail "developer files installed: $leftovers"
fi
pass "files"

# ---- libraries: every ELF file resolves from the system and the installed tree ----
elf_files=()
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' \n')" = '177ELF' ] && elf_files+=("$f")
done < <(find "$root" -type f -print0)
[ ${#elf_files[@]} -ge 3 ] || fail "only ${#elf_files[@]} ELF files installed"
if [ ! -e "$lib/libkorComm2.so.$major" ]; then
  echo "FAIL: no libkorComm2.so.$major in $lib: nothing more to check" >&2
  exit 1
fi
own_lib=$(realpath "$lib/libkorComm2.so.$major")
for f in "${elf_files[@]}"; do
  rel=${f#"$root"/}
  dyn=$(readelf -d "$f")
  runpath=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' <<<"$dyn")
  needs_own=no
  grep -q "(NEEDED).*\[libkorComm2.so.$major\]" <<<"$dyn" && needs_own=yes
  if [ $needs_own = yes ]; then
    [ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "$rel: RUNPATH '$runpath', expected '\$ORIGIN/../$libdir'"
  else
    [ -z "$runpath" ] || fail "$rel: RUNPATH '$runpath' where none is needed"
  fi
  resolved=$(ldd "$f" 2>&1) || { fail "$rel: ldd failed: $resolved"; continue; }
  grep -q 'not found' <<<"$resolved" && fail "$rel: unresolved libraries: $(grep 'not found' <<<"$resolved")"
  for tree in "$build" "$source"; do
    [ -n "$tree" ] && grep -qF "$tree/" <<<"$resolved" && fail "$rel: resolves from $tree: $resolved"
  done
  if [ $needs_own = yes ]; then
    got=$(awk '$1 == "libkorComm2.so.'"$major"'" { print $3 }' <<<"$resolved")
    [ -n "$got" ] && [ "$(realpath "$got")" = "$own_lib" ] \
      || fail "$rel: libkorComm2.so.$major resolves to '$got', not to the installed tree"
  fi
done
pass "libraries of ${#elf_files[@]} ELF files"

# ---- the library's interface: its SONAME and exactly the koc_ functions of its header ----
soname=$(readelf -d "$own_lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkorComm2.so.$major" ] || fail "SONAME is '$soname'"
nm -D --defined-only "$own_lib" | awk '{ print $NF }' | sort -u >"$work/exported"
grep -o '\bkoc_[A-Za-z0-9_]*[[:space:]]*(' "$root/include/korComm2.h" | tr -d ' (' | sort -u >"$work/declared"
if grep -v '^koc_' "$work/exported" >"$work/foreign"; then
  fail "exports beyond the koc_ functions: $(tr '\n' ' ' <"$work/foreign")"
fi
if ! diff -u "$work/declared" "$work/exported" >"$work/symbols.diff"; then
  fail "exported functions differ from the header's: $(cat "$work/symbols.diff")"
fi
pass "library exports $(wc -l <"$work/exported") koc_ functions, SONAME $soname"

# ---- a test rack's own C program, built with pkg-config against the installed tree ----
pcdir="$lib/pkgconfig"
[ "$(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --modversion libkorComm2)" = "$version" ] || fail "pkg-config version"
flags=$(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --define-variable=prefix="$root" --cflags --libs libkorComm2)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror "$here/consumer.c" $flags -o "$work/consumer" || fail "consumer does not build: $flags"

# ---- the emulator, and the consumer talking to it through the installed library ----
out=$(env -u DISPLAY "$root/bin/vuplus-emu" --version) || fail "vuplus-emu --version exits non-zero"
[ "$out" = "vuplus-emu $version" ] || fail "vuplus-emu --version prints '$out'"
"$root/bin/vuplus-emu" --list-ports >/dev/null 2>&1 || fail "vuplus-emu --list-ports exits non-zero"
mkdir -p -m 700 "$work/usb"
"$root/bin/vuplus-emu" --tcp 127.0.0.1:0 --usb "$work/usb" --pty --serial-number 4711 >"$work/emu.out" 2>"$work/emu.err" &
emu_pid=$!
for _ in $(seq 1 200); do
  grep -q '^ready' "$work/emu.out" && break
  kill -0 "$emu_pid" 2>/dev/null || break
  sleep 0.05
done
if grep -q '^ready' "$work/emu.out"; then
  port=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/emu.out")
  if [ -x "$work/consumer" ]; then
    # A sanitizer build's library needs its runtime, which a plain C program does not load first.
    asan=
    readelf -d "$own_lib" | grep -q 'NEEDED.*libasan' && asan=verify_asan_link_order=0
    serial=$(ASAN_OPTIONS=$asan LD_LIBRARY_PATH="$lib" "$work/consumer" 127.0.0.1 "$port") \
      || fail "consumer against the emulator"
    [ "$serial" = "4711" ] && pass "consumer read serial number $serial from the installed emulator" \
      || fail "consumer read '$serial'"
  fi
else
  fail "installed vuplus-emu did not get ready: $(cat "$work/emu.err")"
fi

# ---- the command line: version, then identify against the installed emulator ----
if [ -x "$root/bin/rozizuv-cli" ]; then
  out=$(env -u DISPLAY "$root/bin/rozizuv-cli" --version) || fail "rozizuv-cli --version exits non-zero"
  grep -qx "rozizuv-cli $version" <<<"$out" || fail "rozizuv-cli --version prints '$out'"
  if [ -n "${port:-}" ]; then
    out=$(LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ldcli" "$root/bin/rozizuv-cli" --tcp "127.0.0.1:$port" identify --json) \
      || fail "rozizuv-cli identify against the installed emulator"
    grep -q '"serial_number": *"4711"' <<<"$out" || fail "rozizuv-cli identify printed: $out"
    loaded=$(cat "$work"/ldcli.* | sed -n 's/.*calling init: \(.*libkorComm2\.so\..*\)$/\1/p' | head -n1)
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$own_lib" ] && pass "rozizuv-cli identified 4711 with $loaded" \
      || fail "rozizuv-cli loaded libkorComm2 from '$loaded'"
  fi
fi

# ---- the tool: help and version without a display, then a real start ----
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
out=$("${no_display[@]}" "$root/bin/rozizuv" --version) || fail "rozizuv --version exits non-zero"
[ "$out" = "ROzIzuv $version" ] || fail "rozizuv --version prints '$out'"
out=$("${no_display[@]}" "$root/bin/rozizuv" --help) || fail "rozizuv --help exits non-zero"
grep -q -- '--version' <<<"$out" || fail "rozizuv --help names no --version"
mkdir -p "$work/config"
if [ -z "$hook" ]; then
  echo "skip: rozizuv's real start (no --first-paint-hook)"
# (In a sanitizer build the preloaded hook comes before the sanitizer's runtime, which that runtime would refuse.)
elif ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
   XDG_CONFIG_HOME="$work/config" KORCOMM_USB_DIR="$work/usb" QT_QPA_PLATFORM=offscreen LD_PRELOAD="$hook" \
   LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" timeout 60 "$root/bin/rozizuv" -Embedding >"$work/tool.out" 2>"$work/tool.err"; then
  grep -q '^FIRST_PAINT_NS=' "$work/tool.out" || fail "rozizuv did not show its window"
  loaded=$(cat "$work"/ld.* | sed -n 's/.*calling init: \(.*libkorComm2\.so\..*\)$/\1/p' | head -n1)
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$own_lib" ] \
    || fail "rozizuv loaded libkorComm2 from '$loaded'"
  pass "rozizuv started offscreen with $loaded"
else
  fail "rozizuv did not start: $(cat "$work/tool.err")"
fi

# ---- desktop entry and metainfo ----
desktop-file-validate "$root/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" >"$work/as.log" 2>&1 \
  || fail "appstreamcli validate: $(cat "$work/as.log")"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/share/applications/$app_id.desktop")
[ -x "$root/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', which is not installed"
for b in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$root/share/metainfo/$app_id.metainfo.xml"); do
  [ -x "$root/bin/$b" ] || fail "the metainfo names program '$b', which is not installed"
done
pass "desktop entry and metainfo"

if [ $failures -gt 0 ]; then
  echo "install test: $failures check(s) failed" >&2
  exit 1
fi
echo "install test: every check passed"
