#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each
# (default 600), starting from its seeds in tests/fuzz/corpus/<target>/.
# New inputs go to build/fuzz/corpus/<target>/, crashing ones to
# build/fuzz/findings/<target>/; the repository's seeds are never changed.
# Exits non-zero when a target found a fault.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
build=build/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for program in "$build"/tests/fuzz/fuzz_*; do
    targets+=("${program##*/fuzz_}")
  done
fi
# Temporary folders of the targets (record store, INI files) on tmpfs when
# there is one: many small synced writes per second.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "tests/fuzz/$target.dict" ] && args+=(-dict="tests/fuzz/$target.dict")
  echo "=== fuzz $target: ${seconds} s ==="
  if ! "$build/tests/fuzz/fuzz_$target" "${args[@]}" "$corpus" "tests/fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$build/$target.log"
  fi
  # The last status line: runs, coverage (cov, ft) and speed (exec/s).
  grep -E '^#[0-9]+' "$build/$target.log" | tail -n 1 || true
done
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (see $build/findings/)" >&2
  exit 1
fi
