#!/usr/bin/env bash
# Measures lockgate's request throughput against a bare NUL-framed reply
# server on the same machine, for one connection per request and for kept
# connections, and reports lockgate's throughput as a ratio to the bare one.
#
# Usage: bench/run-load.sh PROGRAM_FOLDER [CLIENTS] [REQUESTS_PER_CLIENT]
#   PROGRAM_FOLDER: an installed program folder (cmake --install ... --prefix).
#   It is copied to a temporary folder first, so its settings, log and
#   records stay as they are. BENCH_BIN overrides where pmsload and
#   bare_reply_server are found (default: build/release/bench).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ]; then
  echo "usage: $0 PROGRAM_FOLDER [CLIENTS] [REQUESTS_PER_CLIENT]" >&2
  exit 2
fi
folder=$(cd "$1" && pwd)
clients=${2:-8}
requests=${3:-500}
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:-$here/../build/release/bench}

work=$(mktemp -d)
bare_pid=""
lockgate_pid=""
cleanup() {
  [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null
  [ -n "$lockgate_pid" ] && kill -TERM "$lockgate_pid" 2>/dev/null && wait "$lockgate_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Sets [SysOption] DoorlockPortNo in an Option.ini, keeping everything else.
set_port() {
  local ini=$1 port=$2
  touch "$ini"
  awk -v port="$port" '
    BEGIN { done = 0 }
    /^\[/ { if (inside && !done) { print "DoorlockPortNo=" port; done = 1 }
            inside = (tolower($0) ~ /^\[sysoption\]/) }
    inside && tolower($0) ~ /^doorlockportno[ \t]*=/ { if (!done) print "DoorlockPortNo=" port; done = 1; next }
    { print }
    END { if (!done) { if (!inside) print "[SysOption]"; print "DoorlockPortNo=" port } }
  ' "$ini" | tr -d '\r' | sed 's/$/\r/' > "$ini.new"
  mv "$ini.new" "$ini"
}

throughput() { sed -n 's/.* throughput=\([0-9.]*\).*/\1/p'; }

run_modes() {
  local name=$1 port=$2
  for mode in per-request kept; do
    line=$("$bin/pmsload" --port "$port" --clients "$clients" --requests "$requests" --mode "$mode" || true)
    echo "$name $line" >&2
    echo "$name $mode $(echo "$line" | throughput)"
  done
}

cp -a "$folder"/. "$work"/

"$bin/bare_reply_server" 0 > "$work/bare.out" &
bare_pid=$!
for _ in $(seq 50); do [ -s "$work/bare.out" ] && break; sleep 0.1; done
bare_port=$(awk '{print $3}' "$work/bare.out")
wait_for_port "$bare_port"
bare_results=$(run_modes bare "$bare_port")
kill "$bare_pid"; wait "$bare_pid" 2>/dev/null || true; bare_pid=""

lockgate_port=$(free_port)
set_port "$work/Option.ini" "$lockgate_port"
QT_QPA_PLATFORM=offscreen "$work/lockgate" > "$work/lockgate.out" 2>&1 &
lockgate_pid=$!
wait_for_port "$lockgate_port"
lockgate_results=$(run_modes lockgate "$lockgate_port")
kill -TERM "$lockgate_pid"
for _ in $(seq 100); do kill -0 "$lockgate_pid" 2>/dev/null || break; sleep 0.1; done
wait "$lockgate_pid" 2>/dev/null || true
lockgate_pid=""

echo
printf '%-12s %14s %14s %8s\n' mode "bare req/s" "lockgate req/s" ratio
for mode in per-request kept; do
  b=$(echo "$bare_results" | awk -v m="$mode" '$2 == m { print $3 }')
  l=$(echo "$lockgate_results" | awk -v m="$mode" '$2 == m { print $3 }')
  awk -v m="$mode" -v b="${b:-0}" -v l="${l:-0}" \
    'BEGIN { printf "%-12s %14.1f %14.1f %8.3f\n", m, b, l, (b > 0 ? l / b : 0) }'
done
