#!/usr/bin/env bash
# Soak: one EncodeCard hangs (encodersim delay EncodeCard MS); the other
# requests meanwhile must be answered "500" within the encoder wait
# (EncoderWaitSeconds) plus a second, each with an "encoder busy" log line;
# the hung IssueCard is answered "200" once the encoder returns, and
# requests are served again afterwards. Prints one verdict line; exit 0 on
# PASS.
#
# TRACE_SOAK_KEEP=1 keeps the temporary folder for a look.
# Usage: scripts/soak/trace-hung-encoder.sh [--hang-ms MS] [--wait-seconds S] [--requests N]
set -euo pipefail
source "$(dirname "$0")/trace-common.sh"

hang_ms=30000 wait_seconds=5 requests=40
while [ $# -gt 0 ]; do
  case $1 in
    --hang-ms) hang_ms=$2; shift 2 ;;
    --wait-seconds) wait_seconds=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    *) echo "usage: $0 [--hang-ms MS] [--wait-seconds S] [--requests N]" >&2; exit 2 ;;
  esac
done

make_work_dir

prog=$work/program
install_program "$prog"
port=$(free_port)
write_options "$prog" "$port" "EncoderWaitSeconds=$wait_seconds"
QT_QPA_PLATFORM=offscreen "$prog/lockgate" 2>"$work/stderr" &
server=$!
wait_for_port "$port"

"$prog/encodersim" delay EncodeCard "$hang_ms"
python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/hung" --requests 1 --clients 1 --prefix hung \
  --timeout $((hang_ms / 1000 + 30)) &
hung=$!
sleep 1  # the IssueCard is inside EncodeCard now
python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/busy" --kind ReadCard --requests "$requests" \
  --clients "$requests" --prefix busy --timeout $((hang_ms / 1000 + 30))
"$prog/encodersim" delay EncodeCard 0
wait "$hung"
python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/after" --kind ReadCard --requests 1 --clients 1 \
  --prefix after
kill -TERM "$server"
wait "$server" || true
server=

busy_500=$(awk -v bound="$((wait_seconds + 1))" '$2 == "500" && $4 <= bound' "$work/busy" | wc -l)
slowest=$(awk 'BEGIN { m = 0 } $4 > m { m = $4 } END { print m }' "$work/busy")
busy_lines=$(log_text "$prog" | grep -c '发卡器忙: 等待 .* 秒仍被另一操作占用，未能读卡' || true)
hung_code=$(awk '{ print $2 }' "$work/hung")
after_code=$(awk '{ print $2 }' "$work/after")

if [ "$busy_500" -eq "$requests" ] && [ "$busy_lines" -eq "$requests" ] && [ "$hung_code" = 200 ] &&
   [ "$after_code" = 200 ]; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "trace-hung-encoder: $verdict: EncodeCard hung ${hang_ms} ms, wait bound ${wait_seconds} s:" \
  "$busy_500 of $requests ReadCards answered 500 within the bound + 1 s (slowest ${slowest} s)," \
  "$busy_lines busy log lines, hung IssueCard answered $hung_code, ReadCard afterwards $after_code"
[ "$verdict" = PASS ]
