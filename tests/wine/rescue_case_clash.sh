#!/usr/bin/env bash
# veldo-rescue.exe on a source folder whose names differ only in case
# (a.txt, A.TXT: as on a Linux disk, a Samba share or a folder made
# case-sensitive), into a folder that is not case-sensitive: every source
# must keep its own output, or its row must say it failed. Fails today:
# one output replaces the other and both rows say converted.
# Usage: tests/wine/rescue_case_clash.sh build-win/veldo-rescue.exe
set -euo pipefail
exe="$(realpath "$1")"
export WINEPREFIX="${WINEPREFIX:-/tmp/wine-case-clash}" WINEDEBUG=-all
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/SRC"
printf 'lower\r\n' > "$dir/SRC/a.txt"
printf 'UPPER\r\n' > "$dir/SRC/A.TXT"
# One processor: the two outputs one after the other.
(cd "$dir" && taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" \
  wine "$exe" SRC DST) >/dev/null 2>&1 || true
converted=$(grep -c ',converted,' "$dir/DST/veldo-rescue.csv" || true)
outputs=$(find "$dir/DST" -iname '*.txt' -exec cat {} + | tr -d '\r' | sort | tr '\n' ' ')
echo "rows converted: $converted; outputs hold: $outputs"
if [ "$converted" = 2 ] && [ "$outputs" != "UPPER lower " ]; then
  echo "FAIL: two rows say converted, but one output replaced the other"
  exit 1
fi
echo "ok"
