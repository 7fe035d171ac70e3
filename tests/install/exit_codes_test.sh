#!/usr/bin/env bash
# rozizuv's exit codes by command line: 2 and a message for what it does not
# understand, 0 for a start with each automation switch (the window shows and
# is closed by the preloaded first-paint hook, as its close button would).
#   exit_codes_test.sh ROZIZUV FIRST_PAINT_HOOK
set -uo pipefail
tool=$1
hook=$2
config=$(mktemp -d "${TMPDIR:-/tmp}/rozizuv-cmdline.XXXXXX")
trap 'rm -rf "$config"' EXIT
failures=0

for args in "--bogus" "-x" "datei.txt" "--tcp 127.0.0.1:7501"; do
  # shellcheck disable=SC2086
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$tool" $args 2>&1 >/dev/null)
  code=$?
  if [ $code -ne 2 ] || ! grep -q 'rozizuv --help' <<<"$err"; then
    echo "FAIL: rozizuv $args: exit $code, '$err'" >&2
    failures=$((failures + 1))
  fi
done

for switch in -Embedding /Embedding -Automation /Automation -embedding /AUTOMATION; do
  # In a sanitizer build the preloaded hook comes before the sanitizer's runtime, which that runtime
  # would refuse.
  out=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen LD_PRELOAD="$hook" timeout 60 "$tool" "$switch" 2>&1)
  code=$?
  if [ $code -ne 0 ] || ! grep -q '^FIRST_PAINT_NS=' <<<"$out"; then
    echo "FAIL: rozizuv $switch: exit $code, '$out'" >&2
    failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] && echo "exit codes: every case passed"
exit $((failures > 0))
