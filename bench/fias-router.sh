#!/usr/bin/env bash
# What the FIAS router costs: key reads for two encoders, one outstanding
# per encoder, sent to two desks' lockgated directly and then through a
# router lockgated, in one run. The desks use the benchmark's encoder
# library that answers at once, so the figures show the links' own cost.
# Prints records per second and p50/p99 latency of each; the router's p99
# should be within 1 ms of the direct one.
#
# Usage: bench/fias-router.sh PROGRAM_FOLDER [RECORDS]
#   PROGRAM_FOLDER  an installed program folder (cmake --install ... --prefix);
#                   copied three times to a temporary folder.
#   RECORDS         records per run, shared by the two encoders (20000)
# BENCH_BIN says where fiasload and librvk7400_instant.so are (default:
# build/release/bench).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1/lockgated" ]; then
  echo "usage: $0 PROGRAM_FOLDER [RECORDS]" >&2
  exit 2
fi
records=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:-$here/../build/release/bench}

. "$here/load-common.sh"
begin_run

# A copy of the folder with the instant library and a free XML port.
copy() {
  mkdir -p "$work/$1"
  cp -a "$2"/. "$work/$1"/
  cp "$bin/librvk7400_instant.so" "$work/$1/librvk7400.so"
  set_port "$work/$1/Option.ini" "$(free_port)"
  set_sys_option "$work/$1/Option.ini" WriteLog 0
}

start() {
  "$work/$1/lockgated" > "$work/$1.out" 2>&1 &
  pids+=($!)
}

declare -A fias_port
for desk in 1 2; do
  copy "desk$desk" "$1"
  fias_port[$desk]=$(free_port)
  ini=$work/desk$desk/Option.ini
  set_option "$ini" Fias Mode Server
  set_option "$ini" Fias Host 127.0.0.1
  set_option "$ini" Fias Port "${fias_port[$desk]}"
  set_option "$ini" Fias EncoderCode "$desk"
  start "desk$desk"
  wait_for_port "${fias_port[$desk]}"
done

"$bin/fiasload" direct "${fias_port[1]}" 1 "${fias_port[2]}" 2 "$records"
# The direct links have ended; the desks take the router's next.
pms_port=$(free_port)
copy router "$1"
ini=$work/router/Option.ini
set_option "$ini" Fias Mode Client
set_option "$ini" Fias Host 127.0.0.1
set_option "$ini" Fias Port "$pms_port"
set_option "$ini" FiasDesks 1 "127.0.0.1:${fias_port[1]}"
set_option "$ini" FiasDesks 2 "127.0.0.1:${fias_port[2]}"
start router
"$bin/fiasload" router "$pms_port" 1 2 "$records" || {
  echo "router run failed; its log:" >&2
  cat "$work"/router/*.LOG >&2 2>/dev/null || true
  exit 1
}
