#!/usr/bin/env bash
# Soak: more idle PMS connections from one host than lockgate may hold,
# under a low limit on open files. lockgate must hold that host's share
# (MaxConnectionsPerAddress, 100, or its cap when that is lower: counted
# from the descriptors free at start, with some to spare for its log, store
# and encoder), make room for each newcomer by closing the host's oldest
# connection that never sent a byte, log that, and answer a ReadCard that
# comes while the share is full as well as one that comes later.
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
cap=$(log_text | sed -n 's/.*所允许的范围，改为\([0-9]*\).*/\1/p' | tail -1)
share=100
expected=$(( ${cap:-1000} < share ? ${cap:-1000} : share ))
logged=$(log_text | grep -c "为新连接关闭了" || true)
readcard_logged=$(log_text | grep -c "完成一次操作" || true)
if [ "$held" -eq "$expected" ] && [ "$at_cap" = answered ] && [ "$one_free" = answered ] \
   && [ "$logged" -ge 1 ] && [ "$readcard_logged" -ge 2 ] && kill -0 "$pid"; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "idle-cap: $verdict open-file limit $nofile, $connections idle connections: $held held (share $expected, cap ${cap:-1000})," \
     "$refused closed at once, ReadCard with the share full $at_cap in $(field "$result" readcard_at_cap_ms) ms," \
     "with one connection free $one_free in $(field "$result" readcard_one_free_ms) ms and logged," \
     "$logged lines for closed idle connections"
