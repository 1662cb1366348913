#!/usr/bin/env bash
# Builds veldo and every test in build/ (or $VELDO_BUILD_DIR), then runs
# the tests. A plain configure builds the program alone; this turns the
# tests on. Whatever the tests need and this machine lacks is named, with
# the Debian package that brings it, and nothing runs: no test is left out
# in silence.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELDO_BUILD_DIR:-build}"

missing=() packages=()
lacks() {
  missing+=("$1")
  packages+=("$2")
}
# The build; the documented commands' test and the CP932 table's; the
# tools those commands use; the manual pages' rendering.
for need in cmake:cmake python3:python3 less:less iconv:libc-bin gzip:gzip \
  man:man-db groff:groff-base; do
  command -v "${need%%:*}" >/dev/null || lacks "${need%%:*}" "${need#*:}"
done
# groff's Japanese macros, for the Japanese manual pages.
if command -v groff >/dev/null && ! ls /usr/share/groff/*/tmac/ja.tmac >/dev/null 2>&1; then
  lacks "groff's Japanese macros (ja.tmac)" groff-base
fi
if command -v cmake >/dev/null; then
  cmake -S . -B "$build" -DVELDO_TESTS=ON ${VELDO_CMAKE_FLAGS:-} >/dev/null
  if [ -e "$build/tests/gtest-missing" ]; then lacks GoogleTest libgtest-dev; fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  for piece in "${missing[@]}"; do echo "$piece is missing: the tests need it." >&2; done
  echo "Install them (apt-get install $(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ' ' |
    sed 's/ $//')) and run this again." >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
