#!/usr/bin/env bash
# Holds many idle PMS connections to lockgate (10000 unless given) and
# reports its resident memory per held connection, then has every
# connection send a ReadCard and reports how many were answered.
#
# Usage: bench/idle-connections.sh PROGRAM_FOLDER [CONNECTIONS]
#   PROGRAM_FOLDER is copied to a temporary folder first, with the
#   benchmark's instant encoder library in place of librvk7400.so.
#   BENCH_BIN: where idleconns and librvk7400_instant.so are
#   (default: build/release/bench). Both processes need a descriptor limit
#   above CONNECTIONS (ulimit -n).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ]; then
  echo "usage: $0 PROGRAM_FOLDER [CONNECTIONS]" >&2
  exit 2
fi
connections=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:-$here/../build/release/bench}
. "$here/load-common.sh"
ulimit -n $(( connections + 1000 ))

begin_run

cp -a "$1"/. "$work"/
cp "$bin/librvk7400_instant.so" "$work/librvk7400.so"
port=$(free_port)
set_port "$work/Option.ini" "$port"
# Room for every connection held (the default cap is far lower).
set_sys_option "$work/Option.ini" MaxConnections $(( connections + 100 ))
QT_QPA_PLATFORM=offscreen "$work/lockgate" > "$work/lockgate.out" 2>&1 &
pid=$!
pids+=("$pid")
wait_for_port "$port"
sleep 1  # the probe's connection ends and its thread settles
"$bin/idleconns" --port "$port" --pid "$pid" --connections "$connections"
