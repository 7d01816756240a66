#!/usr/bin/env bash
# Builds and runs every test: once in the release build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target
# briefly on its seeds. The browser tests' screenshots stay in
# build/<preset>/browser-screenshots/ for CI to keep.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in release asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  status=0
  ctest --preset "$preset" || status=$?
  shots="$PWD/build/$preset/browser-screenshots"
  if compgen -G "$shots/*.png" >/dev/null; then
    echo "browser screenshots: $shots"
  fi
  [ "$status" -eq 0 ] || exit "$status"
done
echo "=== fuzz ==="
bash scripts/fuzz.sh 12
