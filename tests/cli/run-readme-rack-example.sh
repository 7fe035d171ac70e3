#!/bin/sh
# Runs the README's rack example exactly as written, from the repository root.
# usage: run-readme-rack-example.sh SOURCE_DIR CLI_DIR EMULATOR_DIR
set -u
source_dir=$1
# The README puts build/ of the repository first; a build elsewhere is found after it.
PATH="$2:$3:$PATH"
export PATH
script=$(mktemp)
trap 'rm -f "$script"' EXIT
sed -n '/^<!-- rack example -->$/,/^```$/p' "$source_dir/README.md" | sed '1,2d;$d' > "$script"
if [ ! -s "$script" ]; then
    echo "no rack example in README.md" >&2
    exit 1
fi
cd "$source_dir" || exit 1
output=$(sh "$script")
status=$?
echo "$output"
[ "$status" -eq 0 ] || exit "$status"
reports=$(echo "$output" | sed -n 's/.*reports in //p')
for f in identify.json flash.xml macro.xml; do
    [ -s "$reports/$f" ] || { echo "missing report $f" >&2; exit 1; }
done
grep -q '"verdict": "passed"' "$reports/identify.json" || { echo "identify did not pass" >&2; exit 1; }
grep -q '<testcase classname="rozizuv-cli.macro" name="macro makro_ringpuffer.txt"' "$reports/macro.xml" \
    || { echo "macro report without its testcase" >&2; exit 1; }
rm -rf "$reports"
