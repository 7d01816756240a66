#!/usr/bin/env bash
# Soak: 1000 PMS clients each send one ReadCard at the same moment, on a
# connection of its own, to lockgate with its own stand-in encoder. Every
# one must be answered, with no request stalled for a second (a listen
# backlog that overflows makes clients retry their connect after 1 s).
#
# Usage: scripts/soak/burst.sh PROGRAM_FOLDER [CLIENTS]
#   BENCH_BIN: where pmsload is (default: build/release/bench).
# Prints one verdict line: "burst: PASS ..." or "burst: FAIL ...".
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ]; then
  echo "usage: $0 PROGRAM_FOLDER [CLIENTS]" >&2
  exit 2
fi
clients=${2:-1000}
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
bin=${BENCH_BIN:-$here/../../build/release/bench}
ulimit -n $(( clients + 1000 ))
start_lockgate "$1" ""

result=$("$bin/pmsload" --port "$port" --clients "$clients" --requests 1 --mode per-request --kind ReadCard)
ok=$(field "$result" ok)
p99=$(field "$result" p99_us)
max=$(field "$result" max_us)
if [ "$ok" = "$clients" ] && [ "$max" -lt 1000000 ]; then verdict=PASS; else verdict=FAIL; fi
echo "burst: $verdict $clients ReadCards at once: $ok answered, p50 $(( $(field "$result" p50_us) / 1000 )) ms," \
     "p99 $(( p99 / 1000 )) ms, max $(( max / 1000 )) ms"
