#!/usr/bin/env bash
# Builds and runs every test: once in the release build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer; the 32-bit Windows path
# in an emulated machine (scripts/check-windows-i686.sh); then each fuzz
# target briefly on its seeds. The browser tests' screenshots stay in
# build/<preset>/browser-screenshots/ for CI to keep.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A machine that built this project before keeps its compiled objects.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD

# The emulated machine's image is made (or found kept) while the release
# build runs: most of it is downloading and unpacking packages.
mkdir -p build/vm-check
bash scripts/check-windows-i686.sh --prepare-only >build/vm-check/prepare.log 2>&1 &
vm_image=$!

run_preset() {
  local preset=$1 status=0
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2 || status=$?
  shots="$PWD/build/$preset/browser-screenshots"
  if compgen -G "$shots/*.png" >/dev/null; then
    echo "browser screenshots: $shots"
  fi
  return "$status"
}

run_preset release || { kill "$vm_image" 2>/dev/null; exit 1; }
echo "=== the 32-bit Windows path in an emulated machine ==="
started=$SECONDS
if ! wait "$vm_image"; then
  cat build/vm-check/prepare.log
  exit 1
fi
cat build/vm-check/prepare.log
bash scripts/check-windows-i686.sh build/release
echo "(the 32-bit check took $((SECONDS - started)) s after the release tests)"
run_preset asan
echo "=== fuzz ==="
bash scripts/fuzz.sh 12
