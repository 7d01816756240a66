#!/usr/bin/env bash
# Soak: many PMS clients each send one byte a second and never finish their
# request. lockgate must close each of them once the request timeout has
# passed (freeing its thread), and answer a ReadCard meanwhile.
#
# Usage: scripts/soak/trickle.sh PROGRAM_FOLDER [CLIENTS] [TIMEOUT_SECONDS]
#   defaults: 2000 clients, RequestTimeout 10 s (the setting's default is 60:
#   give 60 to soak with it). MaxConnections is set above CLIENTS.
# Prints one verdict line: "trickle: PASS ..." or "trickle: FAIL ...".
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ]; then
  echo "usage: $0 PROGRAM_FOLDER [CLIENTS] [TIMEOUT_SECONDS]" >&2
  exit 2
fi
clients=${2:-2000}
timeout=${3:-10}
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
ulimit -n $(( clients + 1000 ))
start_lockgate "$1" "RequestTimeout=$timeout;MaxConnections=$(( clients + 100 ))"

result=$(python3 "$here/soakclient.py" trickle "$port" "$pid" "$clients" $(( timeout * 2 + 30 )))
closed=$(field "$result" closed_by_server)
last=$(field "$result" last_close_s)
first=$(field "$result" first_close_s)
peak=$(field "$result" threads_peak)
after=$(field "$result" threads_after)
readcard=$(field "$result" readcard)
logged=$(log_text | grep -c "未在${timeout}秒内发完请求" || true)
if [ "$closed" = "$clients" ] && awk -v f="$first" -v l="$last" -v t="$timeout" 'BEGIN { exit !(f >= t - 1 && l <= t + 3) }' \
   && [ "$after" -lt $(( peak / 10 + 80 )) ] && [ "$readcard" = answered ] && [ "$logged" -ge 1 ]; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "trickle: $verdict $clients clients trickling 1 byte/s, RequestTimeout ${timeout}s: $closed closed by lockgate" \
     "after ${first}-${last}s, lockgate threads $peak at peak -> $after after, ReadCard meanwhile $readcard" \
     "in $(field "$result" readcard_ms) ms, $logged rate-limited log lines"
