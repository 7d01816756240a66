#!/usr/bin/env bash
# Measures lockgate's own cost per request against a bare NUL-framed reply
# server on the same machine: throughput, server CPU per request and
# latency, at 1, 8 and 32 clients, for one connection per request and for
# kept connections. Every server runs for the whole run and the runs take
# turns, so each measurement of lockgate has one of the bare server made
# under the same load of the machine; each figure is the median of the
# repeats. Server CPU is the user + system time of the server's process over
# one load run (from /proc), divided by the requests served.
#
# Usage: bench/run-load.sh [options] PROGRAM_FOLDER [BASELINE_FOLDER]
#   PROGRAM_FOLDER   an installed program folder (cmake --install ... --prefix);
#                    copied to a temporary folder first, so its settings, log
#                    and records stay as they are.
#   BASELINE_FOLDER  another installed folder (an older build) measured in the
#                    same run, with the same load generator and encoder.
#   --kind K         IssueCard, ReadCard (default) or EraseCard
#   --encoder E      instant (default): the copies get the benchmark's
#                    encoder library that answers at once, so the figures
#                    show lockgate's own cost; standin: the folder's own.
#   --requests N     requests per load run, shared by the clients (20000)
#   --repeat R       runs per figure, reporting the median (3)
#   --clients "LIST" client counts (1 8 32)
#   --sys-option K=V sets [SysOption] K in every copy's Option.ini (WriteLog=0
#                    shows what the log costs); may be given more than once
#   --option S:K=V   sets key K of section S in every copy's Option.ini
#                    (Console:Port=free turns the web console on, on a free
#                    port of its own in each copy); may be given more than once
#   --bare-log N     the bare server appends N lines of ~100 bytes per request
#                    to a log file, one write each (as many as lockgate's log
#                    writes per request: count them with strace -c)
#   --encoder-mode M, --baseline-encoder-mode M
#                    [EncoderLibrary] Mode of the program's copy and of the
#                    baseline's (InProcess, Process): the same folder given
#                    twice with two modes compares them in one run
# BENCH_BIN says where pmsload, bare_reply_server and librvk7400_instant.so
# are (default: build/release/bench).
set -euo pipefail

kind=ReadCard encoder=instant requests=20000 repeat=3 client_counts="1 8 32"
sys_options=() options=() encoder_mode= baseline_encoder_mode= bare_log=
while [ $# -gt 0 ]; do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --encoder) encoder=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --clients) client_counts=$2; shift 2 ;;
    --sys-option) sys_options+=("$2"); shift 2 ;;
    --option) options+=("$2"); shift 2 ;;
    --bare-log) bare_log=$2; shift 2 ;;
    --encoder-mode) encoder_mode=$2; shift 2 ;;
    --baseline-encoder-mode) baseline_encoder_mode=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ ! -x "$1/lockgate" ] || { [ $# -ge 2 ] && [ ! -x "$2/lockgate" ]; }; then
  echo "usage: $0 [--kind K] [--encoder instant|standin] [--requests N] [--repeat R] [--clients LIST]" \
       "[--sys-option KEY=VALUE]... [--option SECTION:KEY=VALUE]... [--bare-log N] [--encoder-mode M] [--baseline-encoder-mode M]" \
       "PROGRAM_FOLDER [BASELINE_FOLDER]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:-$here/../build/release/bench}
if [ "$encoder" = instant ] && [ ! -f "$bin/librvk7400_instant.so" ]; then
  echo "no $bin/librvk7400_instant.so: build the release preset first" >&2
  exit 2
fi

. "$here/load-common.sh"
begin_run

# Starts a copy of a program folder; sets port_of and pid_of for the name.
declare -A port_of pid_of
start_lockgate() {
  local name=$1 folder=$2 mode=$3 port
  mkdir -p "$work/$name"
  cp -a "$folder"/. "$work/$name"/
  [ "$encoder" = instant ] && cp "$bin/librvk7400_instant.so" "$work/$name/librvk7400.so"
  port=$(free_port)
  set_port "$work/$name/Option.ini" "$port"
  for option in ${sys_options[@]+"${sys_options[@]}"}; do
    set_sys_option "$work/$name/Option.ini" "${option%%=*}" "${option#*=}"
  done
  for option in ${options[@]+"${options[@]}"}; do
    local section=${option%%:*} setting=${option#*:}
    local value=${setting#*=}
    # Each copy gets a port of its own for a port the option names.
    [ "$value" = free ] && value=$(free_port)
    set_option "$work/$name/Option.ini" "$section" "${setting%%=*}" "$value"
  done
  [ -n "$mode" ] && set_option "$work/$name/Option.ini" EncoderLibrary Mode "$mode"
  QT_QPA_PLATFORM=offscreen "$work/$name/lockgate" > "$work/$name.out" 2>&1 &
  pids+=($!)
  pid_of[$name]=$!
  port_of[$name]=$port
  wait_for_port "$port"
}

start_bare() {
  local log=()
  [ -n "$bare_log" ] && log=(--log "$bare_log" "$work/bare.LOG")
  "$bin/bare_reply_server" ${log[@]+"${log[@]}"} 0 > "$work/bare.out" &
  pids+=($!)
  pid_of[bare]=$!
  for _ in $(seq 50); do [ -s "$work/bare.out" ] && break; sleep 0.1; done
  port_of[bare]=$(awk '{print $3}' "$work/bare.out")
  wait_for_port "${port_of[bare]}"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

servers=(bare lockgate)
start_bare
start_lockgate lockgate "$1" "$encoder_mode"
if [ $# -ge 2 ]; then
  start_lockgate baseline "$2" "$baseline_encoder_mode"
  servers+=(baseline)
fi
tick_us=$(( 1000000 / $(getconf CLK_TCK) ))

# One line per load run: server mode clients throughput cpu_us p50 p99 max_us errors
results=$work/results
for r in $(seq "$repeat"); do
  for mode in per-request kept; do
    for clients in $client_counts; do
      per_client=$(( (requests + clients - 1) / clients ))
      for server in "${servers[@]}"; do
        before=$(cpu_ticks "${pid_of[$server]}")
        line=$("$bin/pmsload" --port "${port_of[$server]}" --clients "$clients" --requests "$per_client" \
                 --mode "$mode" --kind "$kind" || true)
        after=$(cpu_ticks "${pid_of[$server]}")
        echo "run $r $server $line" >&2
        echo "$line" | awk -v s="$server" -v m="$mode" -v c="$clients" -v t=$(( (after - before) * tick_us )) '
          { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
          END { n = v["requests"] > 0 ? v["requests"] : 1
                printf "%s %s %s %s %.1f %s %s %s %s\n", s, m, c, v["throughput"], t / n,
                       v["p50_us"], v["p99_us"], v["max_us"], v["errors"] + v["failed"] }' >> "$results"
      done
    done
  done
done

modes=
[ -n "$encoder_mode$baseline_encoder_mode" ] && modes="lockgate ${encoder_mode:-InProcess}, baseline ${baseline_encoder_mode:-InProcess}"
[ -n "$bare_log" ] && modes="${modes:+$modes, }bare server logs $bare_log lines per request"
[ ${#options[@]} -gt 0 ] && modes="${modes:+$modes, }${options[*]}"
python3 - "$results" "$kind" "$encoder" "$repeat" "${sys_options[*]+${sys_options[*]}}${modes:+ $modes}" <<'PY'
import statistics, sys
path, kind, encoder, repeat = sys.argv[1:5]
runs = {}
for line in open(path):
    server, mode, clients, *values = line.split()
    runs.setdefault((server, mode, int(clients)), []).append([float(v) for v in values])
def median(key, column):
    return statistics.median(r[column] for r in runs[key])
servers = [s for s in ("lockgate", "baseline") if any(k[0] == s for k in runs)]
options = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else ""
print(f"\n{kind}, {encoder} encoder{', ' + options if options else ''}, medians of {repeat}; ratios are server / bare")
print(f"{'server':9} {'mode':12} {'cl':>3} {'req/s':>9} {'bare':>9} {'ratio':>6} {'cpu us':>7} {'bare':>6} "
      f"{'ratio':>6} {'p50':>6} {'p99':>6} {'bare p50':>8} {'bare p99':>8} {'max us':>8} {'err':>4}")
summary = []
for server in servers:
    worst = {"kept": 1e9, "per-request": 1e9, "cpu": 0.0, "p99_32": 0.0, "max": 0.0, "err": 0}
    for mode in ("per-request", "kept"):
        for clients in sorted({k[2] for k in runs if k[0] == server and k[1] == mode}):
            key, bare = (server, mode, clients), ("bare", mode, clients)
            tput, btput = median(key, 0), median(bare, 0)
            cpu, bcpu = median(key, 1), median(bare, 1)
            p50, p99, bp50, bp99 = median(key, 2), median(key, 3), median(bare, 2), median(bare, 3)
            longest = max(r[4] for r in runs[key])
            errors = sum(int(r[5]) for r in runs[key])
            tratio, cratio = tput / btput if btput else 0, cpu / bcpu if bcpu else float("inf")
            print(f"{server:9} {mode:12} {clients:3} {tput:9.0f} {btput:9.0f} {tratio:6.2f} {cpu:7.1f} {bcpu:6.1f} "
                  f"{cratio:6.2f} {p50:6.0f} {p99:6.0f} {bp50:8.0f} {bp99:8.0f} {longest:8.0f} {errors:4}")
            if clients in (1, 8):
                worst[mode] = min(worst[mode], tratio)
            worst["cpu"] = max(worst["cpu"], cratio)
            if clients == 32:
                worst["p99_32"] = max(worst["p99_32"], p99 / bp99 if bp99 else float("inf"))
            worst["max"] = max(worst["max"], longest)
            worst["err"] += errors
    summary.append(f"{server}: kept throughput ratio at 1/8 clients >= {worst['kept']:.2f} (target 0.5), "
                   f"per-request >= {worst['per-request']:.2f} (0.7), CPU ratio <= {worst['cpu']:.2f} (2), "
                   f"p99 ratio at 32 <= {worst['p99_32']:.2f} (2), longest request {worst['max'] / 1e6:.2f} s (< 1), "
                   f"errors {worst['err']}")
print("summary: " + "; ".join(summary))
PY
