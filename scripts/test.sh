#!/usr/bin/env bash
# Builds veldo and every test in build/, then runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build ${VELDO_CMAKE_FLAGS:-} >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
