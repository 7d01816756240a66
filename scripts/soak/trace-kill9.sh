#!/usr/bin/env bash
# Soak: kill -9 lockgate while a PMS issues cards with SaveDoorlockRecord=1,
# again and again. Every IssueCard answered "200" must have its Client.db
# row (or a replay line on lockgate's standard error) and its log entry
# "发卡成功,卡号为:N". Runs on a program folder installed from the release
# build, with the stand-in encoder. Prints one verdict line; exit 0 on PASS.
#
# TRACE_SOAK_KEEP=1 keeps the temporary folder for a look.
# Usage: scripts/soak/trace-kill9.sh [--rounds R] [--clients C] [--requests N]
set -euo pipefail
source "$(dirname "$0")/trace-common.sh"

rounds=20 clients=8 requests=100000
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds R] [--clients C] [--requests N]" >&2; exit 2 ;;
  esac
done

make_work_dir

prog=$work/program
install_program "$prog"
port=$(free_port)
write_options "$prog" "$port"
export QT_QPA_PLATFORM=offscreen

for round in $(seq "$rounds"); do
  QT_QPA_PLATFORM=offscreen "$prog/lockgate" 2>"$work/stderr.$round" &
  server=$!
  wait_for_port "$port"
  python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/results.$round" --requests "$requests" \
    --clients "$clients" --prefix "R$round" --timeout 10 &
  client=$!
  # Some time into the load: 0.3 to 1.5 s after the first answer.
  for _ in $(seq 300); do
    [ -s "$work/results.$round" ] && break
    sleep 0.05
  done
  sleep "$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.2f", 0.3 + rand() * 1.2 }')"
  kill -KILL "$server"
  wait "$server" 2>/dev/null || true
  server=
  wait "$client" || true
done

cat "$work"/results.* > "$work/results"
cat "$work"/stderr.* > "$work/stderr"
answered=$(answered_cards "$work/results")
answered_count=$(printf '%s' "$answered" | grep -c . || true)
missing_row=$(comm -23 <(printf '%s\n' "$answered" | grep .) \
  <(sort -u <(stored_cards "$prog") <(replayed_cards "$work/stderr")) | grep -c . || true)
missing_log=$(comm -23 <(printf '%s\n' "$answered" | grep .) <(logged_cards "$prog") | grep -c . || true)
unanswered=$(awk '$2 != "200"' "$work/results" | wc -l)

if [ "$answered_count" -gt 0 ] && [ "$missing_row" -eq 0 ] && [ "$missing_log" -eq 0 ]; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "trace-kill9: $verdict: $rounds kill -9 rounds, $answered_count IssueCards answered 200," \
  "$missing_row without Client.db row or replay line, $missing_log without log entry" \
  "($unanswered requests not answered 200)"
[ "$verdict" = PASS ]
