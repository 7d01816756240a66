#!/usr/bin/env bash
# Builds and runs every test: once in the release build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target
# briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in release asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "=== fuzz ==="
bash scripts/fuzz.sh 12
