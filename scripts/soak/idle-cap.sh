#!/usr/bin/env bash
# Soak: more idle PMS connections than lockgate may hold, under a low limit
# on open files. lockgate must hold connections up to its cap (kept below
# the limit, with descriptors to spare for its log, store and encoder),
# close the rest at once, log the refusals, and answer a ReadCard as soon
# as a connection is free; a ReadCard while at the cap is refused at once,
# never left hanging.
#
# Usage: scripts/soak/idle-cap.sh PROGRAM_FOLDER [NOFILE] [CONNECTIONS]
#   defaults: a limit of 256 open files (soft and hard, by prlimit), 254
#   idle connections.
# Prints one verdict line: "idle-cap: PASS ..." or "idle-cap: FAIL ...".
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ]; then
  echo "usage: $0 PROGRAM_FOLDER [NOFILE] [CONNECTIONS]" >&2
  exit 2
fi
nofile=${2:-256}
connections=${3:-254}
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
start_lockgate "$1" "" prlimit --nofile="$nofile:$nofile"

result=$(python3 "$here/soakclient.py" idle "$port" "$pid" "$connections")
held=$(field "$result" held)
refused=$(field "$result" refused)
at_cap=$(field "$result" readcard_at_cap)
one_free=$(field "$result" readcard_one_free)
cap=$(( nofile - 64 ))
logged=$(log_text | grep -c "已达到连接上限" || true)
readcard_logged=$(log_text | grep -c "完成一次操作" || true)
if [ "$held" -le "$cap" ] && [ "$held" -ge $(( cap - 2 )) ] && [ "$at_cap" = refused ] && [ "$one_free" = answered ] \
   && [ "$logged" -ge 1 ] && [ "$readcard_logged" -ge 1 ] && kill -0 "$pid"; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "idle-cap: $verdict open-file limit $nofile, $connections idle connections: $held held (cap $cap)," \
     "$refused closed at once, ReadCard at the cap $at_cap in $(field "$result" readcard_at_cap_ms) ms," \
     "with one connection free $one_free in $(field "$result" readcard_one_free_ms) ms and logged," \
     "$logged refusal log lines"
