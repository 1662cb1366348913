#!/usr/bin/env bash
# Builds veldo and every test in build/ (or $VELDO_BUILD_DIR), then runs
# the tests. A plain configure builds the program alone; this turns the
# tests on.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELDO_BUILD_DIR:-build}"
cmake -S . -B "$build" -DVELDO_TESTS=ON ${VELDO_CMAKE_FLAGS:-} >/dev/null
if [ -e "$build/tests/gtest-missing" ]; then
  echo "GoogleTest is missing: install it (apt-get install libgtest-dev) and run this again." >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
