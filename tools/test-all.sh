#!/usr/bin/env bash
# Builds and runs every test: the sanitizer build, the release build, the
# Windows module under Wine, and a bounded fuzz run of the detection reader.
set -euo pipefail
cd "$(dirname "$0")/.."

run() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
}

run debug && ctest --preset debug
run release && ctest --preset release
run windows && ctest --preset windows
run fuzz && ctest --test-dir build/fuzz --output-on-failure
